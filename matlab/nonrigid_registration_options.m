function options = nonrigid_registration_options()
%NONRIGID_REGISTRATION_OPTIONS  Default options of NONRIGID_REGISTRATION.
%   OPTIONS = NONRIGID_REGISTRATION_OPTIONS() returns a struct with these fields; pass a struct
%   with any subset of them to NONRIGID_REGISTRATION to change them. Lengths are relative to the
%   floating mesh (its mean edge length), so the defaults suit a scan in any unit.
%
%   affine_rounds            (100)  rounds of an affine fit (shear and stretch of the whole
%                                   mesh) before the steps, at most; 0: none
%   affine_tolerance         (1e-5) they end when one moves no point by more than this share of
%                                   the floating mesh's bounding-box diagonal
%   iterations               (40)   deformation steps at most, the surface steps included
%   viscous_start, _end      (50, 1) viscous smoothing passes in the first and the last step;
%   elastic_start, _end      (50, 1) in between they fall geometrically (stiff first, then
%                                    ever more detail)
%   smoothing_neighbours     (10)   neighbours of each floating point in the smoothing graph
%   smoothing_sigma          (2)    width of the smoothing weights, in mean edge lengths
%   symmetric                (true) symmetric correspondences
%   neighbours               (3)    nearest points per point for the correspondences
%   flag_threshold           (0.9)  share of flagged neighbours a correspondence needs
%   normalise_before_fusion  (true) weigh both directions of symmetric correspondences alike
%   inlier_kappa             (4)    inlier residual, in units of the estimated noise
%   use_normals              (true) lower the weight of correspondences whose normals disagree
%   flag_floating_boundary   (true) floating points on a hole's rim follow their neighbours
%                                   instead of being pulled themselves
%   plateau                  (0.01) stop early once three steps together lowered the weighted
%                                   residual by less than this share per step (the rest would fit
%                                   noise); 0 runs every step
%   surface_steps            (6)    then, unless the target's noise dominates the residual, up
%                                   to this many steps with one-way correspondences and a
%                                   stiffness falling on to its end value settle the template on
%                                   the surface (as many as the iterations leave); 0: none
%   landmark_weight          (1)    with landmarks (see NONRIGID_REGISTRATION) and above 0: each
%                                   step pulls the landmark vertices towards their positions
%   verbose                  (true) print one line of progress per step
%   threads                  (0)    threads of the computation; 0: meshreg_threads(n) or
%                                   MESHREG_THREADS if set, else one per 16384 points up to all
%                                   cores
  % The defaults live once, in the compiled engine.
  options = register_nonrigid('defaults');
end
