function [registered, stats] = nonrigid_registration(floating_vertices, floating_faces, ...
                                                     target_vertices, target_faces, options)
%NONRIGID_REGISTRATION  Non-rigid deformation of a floating mesh onto a target mesh.
%   [V, STATS] = NONRIGID_REGISTRATION(FV, FF, TV, TF) deforms the floating mesh (vertices FV,
%   N x 3; zero-based int32 faces FF, M x 3), usually after RIGID_REGISTRATION, onto the target
%   mesh (TV, TF). Affine rounds come first (option affine_rounds): each fits the affine map
%   (shear and stretch of the whole mesh) that best takes the floating mesh onto its
%   correspondences, until the map stops changing. Each step then finds symmetric correspondences
%   (point_match), weighs them as inliers (match_trust) and takes one visco-elastic step towards
%   them (surface_warp). The stiffness, the
%   number of viscous and elastic smoothing passes, falls from its start to its end value over the
%   steps, so the mesh first moves as a whole and then follows ever finer detail. Target vertices
%   on a hole's rim are never used as correspondences, so no point is pulled onto a rim.
%
%   V is the deformed floating vertices (single, N x 3).
%
%   STATS holds one entry per affine round and per step in these column vectors (double; flags as 0
%   and 1):
%     iteration       number of the round, counted from 1 (the affine rounds and the steps each from
%                     1)
%     rms             weighted RMS distance of the correspondences before the round's move, in the
%                     input's units (NaN when every weight is 0)
%     inlier_share    share of floating points with an inlier weight of at least 0.5
%     largest_shift   largest distance a floating vertex moved in the round, in the input's units (0
%                     for the round a failed stage ended in)
%     seconds         wall time of the round, in seconds
%     viscous_passes  viscous smoothing passes of the non-rigid step (0 in other rounds)
%     elastic_passes  elastic smoothing passes of the non-rigid step (0 in other rounds)
%     affine          a round of the non-rigid stage's affine fit, before its steps
%
%   STATS also holds the run's summary (texts as char, the warnings as a cell column of texts, no
%   failure as ''):
%     stop_reason         how the run ended: 'converged', 'completed', 'iteration cap', 'stopped by
%                         caller' or 'failed' (no registration: degenerate or non-overlapping
%                         meshes, a collapsed result; the result is the last good state and failure
%                         says why)
%     final_inlier_share  share of floating vertices with an inlier weight of at least 0.5, last
%                         round (0 without rounds)
%     warnings            every warning of the run, in order
%     failure             why the stage failed, in the words of its warning; absent unless it failed
%
%   This stage stops 'completed', 'converged' at a plateau, 'failed' or 'stopped by caller'.
%   'failed' means no registration (degenerate meshes, no overlap, a collapsed result); V then
%   holds the last good state (never NaN or Inf) and stats.failure (one of the warnings) says why.
%
%   NONRIGID_REGISTRATION(..., OPTIONS) changes the defaults of NONRIGID_REGISTRATION_OPTIONS.
%   The input arrays are never changed. The computation is the compiled engine REGISTER_NONRIGID,
%   which every host (MATLAB, Octave, Python, the meshreg command-line tool) shares.
%
%   Landmarks: OPTIONS may also carry the fields landmark_vertices (k zero-based indices of FV,
%   k >= 3) or landmark_points (k x 3 points on the template's surface) and landmark_targets
%   (k x 3 positions on the target). With landmark_weight > 0 every step pulls those vertices
%   towards their positions (trust min(1, landmark_weight); a point shares the pull among its
%   triangle's corners by its barycentric weights); the
%   errors are those of RIGID_REGISTRATION with the prefix nonrigid_registration.
  if nargin < 5
    options = struct();
  end
  options = merge_options(options, nonrigid_registration_options());
  [registered, stats] = register_nonrigid(single(floating_vertices), int32(floating_faces), ...
                                          single(target_vertices), int32(target_faces), options);
end
