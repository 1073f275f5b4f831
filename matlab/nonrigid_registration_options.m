function options = nonrigid_registration_options()
%NONRIGID_REGISTRATION_OPTIONS  Default options of NONRIGID_REGISTRATION.
%   OPTIONS = NONRIGID_REGISTRATION_OPTIONS() returns a struct with these fields; pass a struct with
%   any subset of them to NONRIGID_REGISTRATION to change them. No option is a length in the input's
%   units: sizes are relative to the floating mesh (smoothing_sigma in its mean edge lengths, the
%   tolerances as fractions of its bounding-box diagonal), so the defaults suit a scan in any unit.
%
%   affine_rounds            (100)     rounds of a global affine fit (shear and stretch of the whole
%                                      template) before the smoothing steps, at most; 0: none; 0 to
%                                      100000
%   affine_tolerance         (1e-05)   the affine rounds end when one moves no point by more than
%                                      this fraction of the floating mesh's bounding-box diagonal; 0
%                                      to 1
%   iterations               (40)      deformation steps at most, the surface steps included; 0 to
%                                      100000
%   viscous_start            (50)      viscous smoothing passes in the first step; 0 to 1000000
%   viscous_end              (1)       viscous smoothing passes in the last step (a geometric fall
%                                      in between); 0 to 1000000
%   elastic_start            (50)      elastic smoothing passes in the first step; 0 to 1000000
%   elastic_end              (1)       elastic smoothing passes in the last step; 0 to 1000000
%   smoothing_neighbours     (10)      neighbours of each floating point in the smoothing graph; 1
%                                      to 1000
%   smoothing_sigma          (2)       width of the smoothing weights, in mean edge lengths of the
%                                      floating mesh; 0.001 to 1000
%   symmetric                (true)    symmetric correspondences
%   partial_share            (0.6)     with symmetric correspondences: when the first round trusts
%                                      the correspondences of less than this share of the floating
%                                      points (a target that covers only some of the template),
%                                      every later round matches one way only, from the floating
%                                      points to the target, which follows a partial target more
%                                      closely; 0: always both ways; 0 to 1
%   neighbours               (3)       nearest points per point for the correspondences; 1 to 1000
%   flag_threshold           (0.9)     share of flagged neighbours a correspondence needs; 0 to 1
%   normalise_before_fusion  (true)    weigh both directions of symmetric correspondences alike
%   inlier_kappa             (4)       inlier residual, in units of the estimated noise; 0.001 to
%                                      1000
%   use_normals              (true)    lower the weight of correspondences whose normals disagree
%   flag_floating_boundary   (true)    floating points on a hole's rim follow their neighbours
%                                      instead of being pulled themselves
%   plateau                  (0.01)    stop once three steps together lowered the weighted RMS
%                                      residual by less than three times this share of it: what
%                                      remains is noise, or detail the template cannot follow, and
%                                      softer steps would fit it; 0: run every step; 0 to 1
%   surface_steps            (6)       then, on a target whose one-way residual lies clearly below
%                                      the symmetric one (not noise), at most this many steps with
%                                      one-way correspondences and the stiffness falling on to its
%                                      end value settle the template on the surface (same plateau
%                                      stop), as many as the iterations leave; 0: none; 0 to 100000
%   landmark_weight          (1)       with landmarks and above 0: every step pulls the landmark
%                                      vertices onto their target positions with trust min(1,
%                                      landmark_weight) instead of onto their correspondences; 0 to
%                                      1e+06
%   verbose                  (true)    print one line of progress per step
%   threads                  (0)       threads of the computation; 0: meshreg_threads(n),
%                                      MESHREG_THREADS, else one per 6144 points up to all cores; 0
%                                      to 4096
  % The defaults live once, in the compiled engine.
  options = register_nonrigid('defaults');
end
