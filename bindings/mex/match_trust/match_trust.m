%MATCH_TRUST  Inlier weight between 0 and 1 for every correspondence.
%   MATCH_TRUST(FLOATING, CORRESPONDING, FLAGS, WEIGHTS, KAPPA, USE_NORMALS) models the residuals
%   between floating and corresponding features (squared difference over all six columns) as a
%   mixture of Gaussian inliers of scale sigma and outliers of constant density. Ten passes each
%   estimate sigma (held between 0.1 and 10) and multiply every weight by the pair's inlier
%   probability; the weights land in WEIGHTS. Nothing is returned.
%
%   Arguments (N pairs; a point is a row x y z nx ny nz):
%     1 FLOATING       N x 6 single   read
%     2 CORRESPONDING  N x 6 single   read; row j is the correspondence of floating row j
%     3 FLAGS          N x 1 single   read; the starting weights: 1 for a pair with a
%                                     correspondence, 0 without
%     4 WEIGHTS        N x 1 single   OVERWRITTEN with the inlier weights; contents on entry
%                                     are not used
%     5 KAPPA          scalar         residual, in units of the estimated scale, at which a pair
%                                     counts as half inlier (3 is usual)
%     6 USE_NORMALS    scalar         non-zero (NaN too): also multiply each weight by
%                                     (1 + nf . nc) / 2; rounded to single first, so 1e-50 is 0
%   A pair flagged 0 ends with weight 0; when no pair keeps any weight, all weights are 0. When
%   the normals point against each other on average, a warning about flipped normals is printed
%   on standard output and the weights are still written. The module writes into WEIGHTS: pass an
%   array made for the call (variables may share a buffer; see POSE_FIT).
%
%   Errors (identifier: cause); a rejected call changes nothing:
%     MyToolbox:arrayProduct:nlhs   an output was requested (the module returns nothing)
%     MyToolbox:arrayProduct:nrhs   not exactly 6 inputs
%     match_trust:argumentType      an array of another class, complex or sparse; a scalar that
%                                   is not numeric or logical
%     match_trust:argumentSize      a shape other than the ones above
%     match_trust:nonFinite         NaN or Inf in arguments 1 to 3
%     Octave:bad-alloc              out of memory (MATLAB: match_trust:outOfMemory)
%
%   Example:
%     n = 1000;
%     P = randn(n, 3); P = P ./ sqrt(sum(P .^ 2, 2));          % points on the unit sphere
%     floating = single([P P]);                                % normals = positions on a sphere
%     target = floating + single(0.01 * randn(n, 6));          % small noise everywhere ...
%     target(1:100, 1:3) = target(1:100, 1:3) + 1;             % ... and 100 gross outliers
%     flags = ones(n, 1, 'single');                            % every pair has a correspondence
%     weights = zeros(n, 1, 'single');                         % receives the weights
%     match_trust(floating, target, flags, weights, 3, true);
%     [mean(weights(1:100)) mean(weights(101:end))]            % about 0 and 0.9
%     assert(mean(weights(1:100)) < 0.1 && mean(weights(101:end)) > 0.5)
%
%   See also POINT_MATCH, POSE_FIT, SURFACE_WARP.
