%POSE_FIT  Weighted rigid (optionally scaled) fit, applied in place to the floating points.
%   POSE_FIT(FLOATING, CORRESPONDING, WEIGHTS, TRANSFORMATION, SCALING) fits the rotation R,
%   translation t and (when SCALING is non-zero) uniform scale s that bring the positions of
%   FLOATING onto those of CORRESPONDING in the weighted least-squares sense, moves FLOATING by it
%   and writes the 4 x 4 transformation into TRANSFORMATION. Nothing is returned.
%
%   Arguments (N points; a point is a row x y z nx ny nz):
%     1 FLOATING        N x 6 single   OVERWRITTEN with the moved features: positions s*R*x + t,
%                                      normals R*n (rotated, never scaled)
%     2 CORRESPONDING   N x 6 single   read; row i is the partner of floating row i; its normals
%                                      are ignored
%     3 WEIGHTS         N x 1 single   read; the weight of each pair (finite)
%     4 TRANSFORMATION  4 x 4 single   OVERWRITTEN with [s*R t; 0 0 0 1]; its contents on entry
%                                      do not matter
%     5 SCALING         scalar         non-zero (NaN too): also fit s; 0: s = 1 exactly
%
%   With fewer than 7 points, a weight sum of 0 or not finite, or (with scaling) points without
%   spread there is no fit: a warning line is printed, FLOATING is left unchanged and
%   TRANSFORMATION becomes the identity.
%
%   The module writes into the arrays you pass. Two variables may share one buffer (b = a shares
%   until one changes), and then both change: pass arrays made for the call, or copy first with
%   x = y + single(0).
%
%   Errors (identifier: cause); a rejected call changes nothing:
%     MyToolbox:arrayProduct:nlhs   an output was requested (the module returns nothing)
%     MyToolbox:arrayProduct:nrhs   not exactly 5 inputs
%     pose_fit:argumentType         an array of another class, complex or sparse; a scalar that
%                                   is not numeric or logical
%     pose_fit:argumentSize         a shape other than the ones above, or a scalar with more than
%                                   one element
%     pose_fit:nonFinite            NaN or Inf in the positions of argument 1 or 2 or in WEIGHTS
%     Octave:bad-alloc              out of memory (MATLAB: pose_fit:outOfMemory); nothing changed
%
%   Example:
%     n = 1000;
%     P = randn(n, 3); P = P ./ sqrt(sum(P .^ 2, 2));          % points on the unit sphere
%     floating = single([P P]);                                % normals = positions on a sphere
%     c = cos(0.5); s = sin(0.5); R = [c -s 0; s c 0; 0 0 1];
%     target = single([(2 * R * P' + [1; 2; 3])' (R * P')']);  % rotated, scaled by 2, shifted
%     T = zeros(4, 'single');                                  % receives the transformation
%     moved = floating + single(0);                            % receives the moved points
%     pose_fit(moved, target, ones(n, 1, 'single'), T, true);
%     disp(T)                                                  % [2*R [1;2;3]; 0 0 0 1]
%     assert(max(abs(moved(:) - target(:))) < 1e-4)
%
%   See also POINT_MATCH, MATCH_TRUST, SURFACE_WARP, RIGID_REGISTRATION.
