function options = rigid_registration_options()
%RIGID_REGISTRATION_OPTIONS  Default options of RIGID_REGISTRATION.
%   OPTIONS = RIGID_REGISTRATION_OPTIONS() returns a struct with these fields; pass a struct with
%   any subset of them to RIGID_REGISTRATION to change them.
%
%   iterations       (100)   number of correspondence / weighting / fitting rounds at most
%   scaling          (true)  also fit a uniform scale
%   symmetric        (true)  symmetric correspondences (floating-to-target and back)
%   neighbours       (3)     nearest target points per floating point
%   flag_threshold   (0.9)   share of flagged neighbours a correspondence needs to count
%   inlier_kappa     (3)     residual, in units of the estimated noise, at which a correspondence
%                            is an inlier with probability one half
%   use_normals      (true)  lower the weight of correspondences whose normals disagree
%   align_centroids  (true)  start by moving the floating centroid onto the target's (and, with
%                            scaling, matching their spread), so that a large initial offset
%                            does not hide the surfaces from each other
%   global_start     (true)  first try start poses from every orientation (between the principal
%                            axes of both meshes) on samples and start from the one that explains
%                            most of both surfaces; false: start from the given pose
%   tolerance        (1e-5)  stop when no point is farther than this fraction of the floating
%                            mesh's bounding-box diagonal from where the rounds settle (accelerated
%                            point-to-point rounds: by the Newton estimate and the plain step, in
%                            two rounds running; otherwise: a round moves no point farther)
%   acceleration     (true)  point to point: Newton steps towards the plain rounds' fixed point
%                            (the whole gaps through the planes' normal equations), extrapolated
%                            (Anderson acceleration) and dropped whenever that is estimated farther
%                            off; point to plane: its steps extrapolated. The same end pose in
%                            fewer rounds; false: every round moves by its own fit alone
%   objective        ('point_to_point')  what each round's fit minimises: 'point_to_point', the
%                            squared distances of the points from their correspondences, or
%                            'point_to_plane', from the correspondences' tangent planes (the points
%                            slide along the surface: fewer rounds, closer to the true pose; a
%                            round whose planes leave the pose undetermined, as on a flat or round
%                            target, fits point to point)
%   landmark_weight  (1)     with landmarks (fields landmark_vertices and landmark_targets, see
%                            RIGID_REGISTRATION): their pairs join every round's fit with this
%                            weight times the round's inlier weight sum; 0: start pose only
%   verbose          (true)  print one line of progress per round
%   threads          (0)     threads of the computation; 0: meshreg_threads(n) or MESHREG_THREADS
%                            if set, else one per 16384 points up to all cores (the result is
%                            the same for every count)
  % The defaults live once, in the compiled engine.
  options = register_rigid('defaults');
end
