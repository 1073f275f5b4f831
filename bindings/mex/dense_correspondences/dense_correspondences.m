%DENSE_CORRESPONDENCES  Where every registered template vertex lands on the target surface.
%   [TRIANGLE, BARYCENTRIC, DISTANCE, MATCHED] = DENSE_CORRESPONDENCES(V, TV, TF) finds for every
%   row of V (a registered template, N x 3 single) the closest point of the target surface (TV, TF):
%   the face that holds it, its barycentric weights and its distance. Sample colour, thickness or
%   labels of the target there: value = sum(barycentric .* values(TF(TRIANGLE + 1, :) + 1), 2).
%   DENSE_CORRESPONDENCES(V, TV, TF, W) also takes per-vertex inlier weights (for example the
%   weights of the registration's last round); [] or no W counts every vertex as an inlier.
%   Nothing the caller passes is changed.
%
%   Arguments and results:
%     V            N x 3 single   registered template vertices (finite)
%     TV           K x 3 single   target vertices (finite)
%     TF           M x 3 int32    target triangles, zero-based rows of TV
%     W            N x 1 single   optional inlier weights (finite)
%     TRIANGLE     N x 1 int32    zero-based row of TF holding the closest point (-1 without faces)
%     BARYCENTRIC  N x 3 double   weights of that triangle's corners, in TF's column order
%     DISTANCE     N x 1 double   Euclidean distance to the closest point
%     MATCHED      N x 1 logical  an inlier (W >= 0.5) whose closest point is not on the target's
%                                 rim (a boundary edge, its ends included)
%
%   Errors (identifier: cause):
%     dense_correspondences:nlhs, :nrhs      more than 4 outputs, or not 3 or 4 inputs
%     dense_correspondences:argumentType     an argument of another class, complex or sparse
%     dense_correspondences:argumentSize     a shape other than the ones above
%     dense_correspondences:nonFinite        NaN or Inf in V, TV or W
%     dense_correspondences:faceIndex        a face index outside 0 .. K-1
%
%   Example:
%     TV = single([0 0 0; 1 0 0; 0 1 0]);  TF = int32([0 1 2]);      % one triangle, z = 0
%     V = single([0.25 0.25 1; 2 2 0]);                              % above it, and off its rim
%     [t, b, d, matched] = dense_correspondences(V, TV, TF)
%     assert(isequal(t, int32([0; 0])) && abs(d(1) - 1) < 1e-12 && isequal(matched, [true; false]))
%
%   See also SURFACE_DISTANCE, CARRY_OVER, RIGID_REGISTRATION.
