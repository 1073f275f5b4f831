function [transformation, registered, stats] = rigid_registration(floating_vertices, floating_faces, ...
                                                                  target_vertices, target_faces, options)
%RIGID_REGISTRATION  Rigid (optionally scaled) alignment of a floating mesh onto a target mesh.
%   [T, V, STATS] = RIGID_REGISTRATION(FV, FF, TV, TF) aligns the floating mesh (vertices FV, N x 3;
%   zero-based int32 faces FF, M x 3) with the target mesh (TV, TF). Each round finds symmetric
%   correspondences (point_match), weighs them as inliers (match_trust) and fits the weighted
%   similarity (pose_fit). Target vertices on a hole's rim are never used as correspondences.
%
%   T is the accumulated 4 x 4 transformation (double) acting on column vectors [x; y; z; 1], so
%   V = (T(1:3, 1:3) * FV' + T(1:3, 4))' up to single-precision rounding; V is the moved floating
%   vertices (single).
%
%   STATS holds one entry per round in these column vectors (double; flags as 0 and 1):
%     iteration      number of the round, counted from 1 (the affine rounds and the steps each from
%                    1)
%     rms            weighted RMS distance of the correspondences before the round's move, in the
%                    input's units (NaN when every weight is 0)
%     inlier_share   share of floating points with an inlier weight of at least 0.5
%     largest_shift  largest distance a floating vertex moved in the round, in the input's units (0
%                    for the round a failed stage ended in)
%     seconds        wall time of the round, in seconds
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
%   This stage stops 'converged', 'iteration cap', 'failed' or 'stopped by caller'. 'failed'
%   means no registration: degenerate meshes (no area, on a line, sizes beyond single precision),
%   no overlap, or a collapsed result; T and V then hold the last good state (never NaN or Inf)
%   and stats.failure (one of the warnings) says why.
%
%   RIGID_REGISTRATION(..., OPTIONS) changes the defaults of RIGID_REGISTRATION_OPTIONS. The input
%   arrays are never changed. The computation is the compiled engine REGISTER_RIGID, which every
%   host (MATLAB, Octave, Python, the meshreg command-line tool) shares.
%
%   Landmarks: OPTIONS may also carry the fields landmark_vertices (k zero-based indices of FV,
%   k >= 3) or landmark_points (k x 3 points on the template's surface, each taken at its closest
%   surface point, so it moves with the triangle it lies in) and landmark_targets (k x 3
%   positions on the target, in the units of TV). The
%   similarity that best fits these pairs starts the rounds (instead of align_centroids and
%   global_start), and with landmark_weight > 0 the pairs join every round's fit with that weight
%   times the round's total inlier weight. Errors: rigid_registration:landmarkCount (fewer than
%   three pairs), :landmarkIndex (an index outside 0 .. n-1), :nonFinite (NaN or Inf in a
%   position), :landmarkOffSurface (a landmark point more than 3 mean edge lengths from FV's
%   surface), :landmarkCollinear (the points lie on one line or coincide).
  if nargin < 5
    options = struct();
  end
  options = merge_options(options, rigid_registration_options());
  [transformation, registered, stats] = register_rigid(single(floating_vertices), ...
                                                       int32(floating_faces), ...
                                                       single(target_vertices), ...
                                                       int32(target_faces), options);
end
