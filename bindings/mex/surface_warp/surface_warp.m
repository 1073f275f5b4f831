%SURFACE_WARP  One visco-elastic (non-rigid) deformation step, normals recomputed.
%   SURFACE_WARP(FLOATING, CORRESPONDING, FACES, INFLUENCE, TRUST, K, SIGMA, VISCOUS, ELASTIC)
%   pulls every floating point towards its corresponding point by its trust weight, smooths this
%   step's pull (VISCOUS passes) and the accumulated displacement (ELASTIC passes) over each
%   point's K nearest floating points with Gaussian weights of width SIGMA, lets points trusted
%   0.8 or less take on their neighbours' displacement (15 diffusion passes), moves the points
%   and recomputes the vertex normals from FACES. Each call starts afresh: no result carries over
%   to the next call. The module keeps its working memory, and the connectivity of FACES, for a
%   next call on the same faces; CLEAR SURFACE_WARP lets it go. Nothing is returned.
%
%   Arguments (N points, M triangles; a point is a row x y z nx ny nz):
%     1 FLOATING       N x 6 single  OVERWRITTEN: moved positions, normals recomputed from FACES
%                                    (the normalised sum of the unit normals of a vertex's
%                                    triangles, (0,0,0) for a vertex in none, flipped together to
%                                    the side of the incoming normals)
%     2 CORRESPONDING  N x 6 single  read; positions (finite), normals ignored
%     3 FACES          M x 3 int32   read; zero-based rows of argument 1, in 0 .. N-1
%     4 INFLUENCE      N x 1 single  read; weight of each point wherever it is a neighbour
%     5 TRUST          N x 1 single  read; pull of each point and its weight in smoothing
%     6 K              scalar        neighbours per point, 1 .. N, truncated (2.7 means 2)
%     7 SIGMA          scalar        Gaussian width in position units, rounded to single; > 0
%     8 VISCOUS        scalar        smoothing passes over this step's pull, truncated
%     9 ELASTIC        scalar        smoothing passes over the accumulated displacement
%   With every trust above 0.8 and no passes each point lands on P + t*(C - P). An empty surface
%   (N = 0, no faces) is accepted with any K and left as it is. Triangles that would make the
%   surface non-manifold are left out with a line on standard error. The module writes into
%   FLOATING: pass an array made for the call (variables may share a buffer; see POSE_FIT).
%
%   Errors (identifier: cause); a rejected call changes nothing:
%     MyToolbox:arrayProduct:nlhs   an output was requested (the module returns nothing)
%     MyToolbox:arrayProduct:nrhs   not exactly 9 inputs
%     surface_warp:argumentType     an array of another class, complex or sparse; a scalar that
%                                   is not numeric or logical
%     surface_warp:argumentSize     a shape other than the ones above
%     surface_warp:nonFinite        NaN or Inf in the positions of arguments 1 and 2 or in the
%                                   weights 4 and 5
%     surface_warp:faceIndex        a face index outside 0 .. N-1
%     surface_warp:count            K, VISCOUS or ELASTIC negative, NaN or Inf
%     surface_warp:neighbourCount   K outside 1 .. N (N > 0)
%     surface_warp:positiveFinite   SIGMA not finite, not above 0, or with a square of 0
%     Octave:bad-alloc              out of memory (MATLAB: surface_warp:outOfMemory)
%
%   Example:
%     m = 40; [x, y] = meshgrid(0:m-1);                    % a flat 40 x 40 sheet in z = 0
%     n = m * m;
%     floating = single([x(:) y(:) zeros(n, 1) repmat([0 0 1], n, 1)]);
%     r = reshape(0:n-1, m, m);                            % zero-based row of every grid point
%     a = r(1:end-1, 1:end-1); b = r(2:end, 1:end-1); c = r(1:end-1, 2:end); d = r(2:end, 2:end);
%     faces = int32([a(:) c(:) d(:); a(:) d(:) b(:)]);     % two triangles per cell, facing +z
%     target = floating;                                   % a bump of height 5 in the middle
%     target(:, 3) = single(5 * exp(-((x(:) - 20) .^ 2 + (y(:) - 20) .^ 2) / 40));
%     moved = floating + single(0);                        % receives the moved sheet
%     trust = ones(n, 1, 'single');
%     surface_warp(moved, target, faces, ones(n, 1, 'single'), trust, 10, 2, 2, 2);
%     moved(r(21, 21) + 1, 3:6)                            % the top: z about 4.3, normal about +z
%     assert(moved(r(21, 21) + 1, 3) > 3 && moved(r(21, 21) + 1, 6) > 0.9)
%
%   See also POINT_MATCH, MATCH_TRUST, POSE_FIT, NONRIGID_REGISTRATION.
