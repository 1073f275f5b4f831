function options = rigid_registration_options()
%RIGID_REGISTRATION_OPTIONS  Default options of RIGID_REGISTRATION.
%   OPTIONS = RIGID_REGISTRATION_OPTIONS() returns a struct with these fields; pass a struct with
%   any subset of them to RIGID_REGISTRATION to change them. No option is a length in the input's
%   units: sizes are relative to the floating mesh (smoothing_sigma in its mean edge lengths, the
%   tolerances as fractions of its bounding-box diagonal), so the defaults suit a scan in any unit.
%
%   iterations       (100)     number of correspondence / weighting / fitting rounds at most; 0 to
%                              100000
%   scaling          (true)    also fit a uniform scale
%   symmetric        (true)    symmetric correspondences (floating-to-target and back)
%   neighbours       (3)       nearest target points per floating point; 1 to 1000
%   flag_threshold   (0.9)     share of flagged neighbours a correspondence needs to count; 0 to 1
%   inlier_kappa     (3)       residual, in units of the estimated noise, at which a correspondence
%                              is an inlier with probability one half; 0.001 to 1000
%   use_normals      (true)    lower the weight of correspondences whose normals disagree
%   align_centroids  (true)    start by moving the floating centroid onto the target's (and, with
%                              scaling, matching their spread)
%   global_start     (true)    before the rounds, try start poses from every orientation (the
%                              principal axes with their sign flips and a rotation grid), each
%                              refined on samples, and start from the one that explains most of both
%                              surfaces (when another pose far from it explains them about as well,
%                              the rounds also run from that one, and the run that ends clearly
%                              closer to the target is kept); off: start from the given pose
%   tolerance        (1e-05)   stop when no point is farther than this fraction of the floating
%                              mesh's bounding-box diagonal from where the rounds settle
%                              (accelerated point-to-point rounds: by the Newton estimate and the
%                              plain step, in two rounds running; otherwise: a round moves no point
%                              farther); 0 to 1
%   acceleration     (true)    point to point: take Newton steps towards the plain rounds' fixed
%                              point (the whole gaps through the planes' normal equations) and
%                              extrapolate them (Anderson acceleration), falling back whenever that
%                              is estimated farther off; point to plane: extrapolate its steps. The
%                              same end pose in fewer rounds. Off: every round moves by its own fit
%                              alone
%   objective        ('point_to_point')
%                              what each round's fit minimises: 'point_to_point', the squared
%                              distances of the points from their correspondences, or
%                              'point_to_plane', from the correspondences' tangent planes (the
%                              points slide along the surface and the rounds converge in fewer
%                              steps; a round whose planes leave the pose undetermined, as on a flat
%                              or round target, fits point to point)
%   landmark_weight  (1)       with landmarks: their pairs join every round's fit with this weight
%                              times the sum of the round's inlier weights, shared among them; 0:
%                              the landmarks only give the start pose; 0 to 1e+06
%   verbose          (true)    print one line of progress per round
%   threads          (0)       threads of the computation; 0: meshreg_threads(n), MESHREG_THREADS,
%                              else one per 6144 points up to all cores; 0 to 4096
  % The defaults live once, in the compiled engine.
  options = register_rigid('defaults');
end
