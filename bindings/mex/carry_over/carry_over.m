%CARRY_OVER  Carry a registration over to other points of the template.
%   L = CARRY_OVER(P, T, R, W, F) returns where the points P (k x 3 single, in the template's
%   frame: landmarks placed once on the template, the vertices of a second mesh) land on the scan.
%   T, R come from [T, R] = RIGID_REGISTRATION(template, F, ...), W from
%   W = NONRIGID_REGISTRATION(R, F, ...) (pass W = R when there was no non-rigid stage). Each point
%   is moved by T, then by the non-rigid displacement W - R of its nearest template vertices,
%   averaged with the Gaussian weights of the non-rigid step. A point that is a template vertex
%   lands exactly where that vertex landed. Nothing the caller passes is changed.
%   L = CARRY_OVER(..., OPTIONS) takes smoothing_neighbours and smoothing_sigma (the non-rigid
%   options) from a struct; pass the ones the non-rigid stage ran with.
%
%   Arguments and result:
%     P        k x 3 single  points in the template's frame (finite)
%     T        4 x 4 double  the rigid stage's transformation
%     R        n x 3 single  the template after the rigid stage
%     W        n x 3 single  the template after the non-rigid stage
%     F        m x 3 int32   the template's triangles, zero-based
%     L        k x 3 single  where the points land
%
%   Errors (identifier: cause):
%     carry_over:nlhs, :nrhs        more than 1 output, or not 5 or 6 inputs
%     carry_over:argumentType       an argument of another class
%     carry_over:argumentSize       a shape other than the ones above, R and W of other sizes
%     carry_over:nonFinite          NaN or Inf in P, T, R or W
%     carry_over:faceIndex          a face index outside 0 .. n-1
%
%   Example:
%     [V, F] = mesh_read(meshreg_data('head.off'));
%     moved = V * 1.1 + 5;
%     [T, R] = rigid_registration(V, F, moved, F, struct('verbose', false));
%     W = nonrigid_registration(R, F, moved, F, struct('verbose', false, 'iterations', 5));
%     L = carry_over(V(1:10, :), T, R, W, F);          % ten landmarks, here template vertices
%     assert(isequal(L, W(1:10, :)))
%
%   See also RIGID_REGISTRATION, NONRIGID_REGISTRATION.
