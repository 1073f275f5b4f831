%POINT_MATCH  Corresponding points from the k nearest target points in position and normal.
%   POINT_MATCH(FLOATING, TARGET, FLOATING_FLAGS, TARGET_FLAGS, CORRESPONDING,
%               CORRESPONDING_FLAGS, SYMMETRIC, K, FLAG_THRESHOLD, NORMALISE_BEFORE_FUSION)
%   finds for every floating point its K nearest target points (squared distance
%   |p - q|^2 + |n - m|^2 over position and normal), weighs each by the affinity
%   max(1e-4, (0.5*n'*m + 0.5) / max(1e-6, d)), normalises every row of affinities to sum 1 and
%   writes the affinity-weighted average of the target features and a flag. Symmetric mode also
%   lets every target point choose its K nearest floating points and adds those affinities.
%   The module keeps its trees and lists for the next call (results never depend on it); CLEAR
%   POINT_MATCH lets that memory go. Nothing is returned.
%
%   Arguments (Nf floating points, Nt target points; a point is a row x y z nx ny nz):
%     1 FLOATING                 Nf x 6 single  read
%     2 TARGET                   Nt x 6 single  read
%     3 FLOATING_FLAGS           Nf x 1 single  read; 1: match this floating point, 0: do not
%     4 TARGET_FLAGS             Nt x 1 single  read; 1: this target point may be matched
%     5 CORRESPONDING            Nf x 6 single  OVERWRITTEN: row i is the averaged features of the
%                                               target points matched to floating point i
%                                               (normals not renormalised)
%     6 CORRESPONDING_FLAGS      Nf x 1 single  OVERWRITTEN: 1 where floating point i has a
%                                               trustworthy correspondence, else 0
%     7 SYMMETRIC                scalar  0: one-way; any other value (NaN too): symmetric
%     8 K                        scalar  neighbours per point, 1 <= K <= Nt (symmetric: also
%                                        K <= Nf); truncated, 3.9 means 3
%     9 FLAG_THRESHOLD           scalar  a point is flagged when its averaged target flags exceed
%                                        it (rounded to single); 1 or more: a warning, and
%                                        practically no flag passes
%    10 NORMALISE_BEFORE_FUSION  scalar  symmetric only: non-zero normalises the rows of both
%                                        directions before they are added
%   The contents of arguments 5 and 6 on entry do not matter. The module writes into the arrays
%   you pass: pass arrays made for the call (variables may share a buffer; see POSE_FIT).
%
%   Errors (identifier: cause); a rejected call changes nothing:
%     MyToolbox:arrayProduct:nlhs   an output was requested (the module returns nothing)
%     MyToolbox:arrayProduct:nrhs   not exactly 10 inputs
%     point_match:argumentType      an array of another class, complex or sparse; a scalar that
%                                   is not numeric or logical
%     point_match:argumentSize      a shape other than the ones above
%     point_match:nonFinite         NaN or Inf in arguments 1 to 4
%     point_match:count             K negative, NaN or Inf
%     point_match:neighbourCount    K outside 1 .. Nt (symmetric: 1 .. min(Nt, Nf))
%     Octave:bad-alloc              out of memory (MATLAB: point_match:outOfMemory)
%
%   Example:
%     n = 2000;
%     P = randn(n, 3); P = P ./ sqrt(sum(P .^ 2, 2));           % points on the unit sphere
%     Q = randn(n, 3); Q = Q ./ sqrt(sum(Q .^ 2, 2));
%     floating = single([1.05 * P P]);                          % a slightly larger sphere
%     target = single([Q Q]);
%     corresponding = zeros(n, 6, 'single');                    % receives the correspondences
%     flags = zeros(n, 1, 'single');                            % receives the flags
%     point_match(floating, target, ones(n, 1, 'single'), ones(n, 1, 'single'), ...
%                 corresponding, flags, 1, 3, 0.5, 0);
%     mean(sqrt(sum(corresponding(:, 1:3) .^ 2, 2)))            % about 1: on the target sphere
%     assert(sum(flags) == n)                                   % every point flagged
%
%   See also MATCH_TRUST, POSE_FIT, SURFACE_WARP, RIGID_REGISTRATION.
