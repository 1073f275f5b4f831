%MESH_DECIMATE  Simplify a triangle mesh by quadric-error edge collapses.
%   [V2, F2] = MESH_DECIMATE(V, F, COUNT) collapses edges, cheapest quadric error first (OpenMesh's
%   decimater), until at most COUNT vertices remain or no edge can be collapsed, and returns the
%   mesh with the removed elements purged. Nothing the caller passes is changed.
%
%   Arguments and results:
%     V      n x 3 single  vertex positions (finite)
%     F      m x 3 int32   triangles as zero-based rows of V, in 0 .. n-1
%     COUNT  scalar        the number of vertices to keep at most, truncated
%     V2     k x 3 single  the remaining vertices: k <= COUNT unless no more edge can collapse
%     F2     l x 3 int32   their triangles, zero-based rows of V2
%   Faces that name a vertex twice, and faces OpenMesh refuses as non-manifold, are left out.
%
%   Errors (identifier: cause):
%     mesh_decimate:nlhs          more than 2 outputs
%     mesh_decimate:nrhs          not exactly 3 inputs
%     mesh_decimate:argumentType  an argument of another class, complex or sparse
%     mesh_decimate:argumentSize  a shape other than the ones above
%     mesh_decimate:count         COUNT negative, NaN or Inf
%     mesh_decimate:nonFinite     NaN or Inf in V
%     mesh_decimate:faceIndex     a face index outside 0 .. n-1
%
%   Example:
%     m = 50; [x, y] = meshgrid(0:m-1);                    % a wavy 50 x 50 sheet
%     V = single([x(:) y(:) 3 * sin(x(:) / 8) .* cos(y(:) / 9)]);
%     r = reshape(0:m*m-1, m, m);
%     a = r(1:end-1, 1:end-1); b = r(2:end, 1:end-1); c = r(1:end-1, 2:end); d = r(2:end, 2:end);
%     F = int32([a(:) c(:) d(:); a(:) d(:) b(:)]);
%     [V2, F2] = mesh_decimate(V, F, 500);
%     [size(V, 1) size(V2, 1)]                             % 2500 and at most 500
%     assert(size(V2, 1) <= 500 && max(F2(:)) < size(V2, 1))
%
%   See also SURFACE_DISTANCE, MESH_READ.
