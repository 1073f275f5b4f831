%SURFACE_DISTANCE  Exact distance of points to a triangle surface.
%   D = SURFACE_DISTANCE(P, V, F) is the Euclidean distance of every point of P to the nearest
%   point of any triangle of the surface (V, F): on a face, an edge or a corner, not merely the
%   nearest vertex. Nothing the caller passes is changed.
%
%   Arguments and result:
%     P  k x 3 single  the points (finite)
%     V  n x 3 single  the surface's vertices (finite)
%     F  m x 3 int32   triangles as zero-based rows of V, in 0 .. n-1
%     D  k x 1 double  distances
%
%   Errors (identifier: cause):
%     surface_distance:nlhs          more than 1 output
%     surface_distance:nrhs          not exactly 3 inputs
%     surface_distance:argumentType  an argument of another class, complex or sparse
%     surface_distance:argumentSize  a shape other than the ones above
%     surface_distance:nonFinite     NaN or Inf in P or V
%     surface_distance:faceIndex     a face index outside 0 .. n-1
%
%   Example:
%     V = single([0 0 0; 1 0 0; 0 1 0]);                   % one triangle in the plane z = 0
%     F = int32([0 1 2]);
%     P = single([0.2 0.2 1; 2 0 0; -1 -1 0]);             % above the face, off an edge, a corner
%     d = surface_distance(P, V, F)                        % 1, 1 and sqrt(2)
%     assert(abs(d - [1; 1; sqrt(2)]) < 1e-6)
%
%   See also MESH_DECIMATE, RIGID_REGISTRATION, NONRIGID_REGISTRATION.
