function [registered, stats] = nonrigid_registration(floating_vertices, floating_faces, ...
                                                     target_vertices, target_faces, options)
%NONRIGID_REGISTRATION  Non-rigid deformation of a floating mesh onto a target mesh.
%   [V, STATS] = NONRIGID_REGISTRATION(FV, FF, TV, TF) deforms the floating mesh (vertices FV,
%   N x 3; zero-based int32 faces FF, M x 3), usually after RIGID_REGISTRATION, onto the target
%   mesh (TV, TF). Each step finds symmetric correspondences (point_match), weighs them as inliers
%   (match_trust) and takes one visco-elastic step towards them (surface_warp). The stiffness, the
%   number of viscous and elastic smoothing passes, falls from its start to its end value over the
%   steps, so the mesh first moves as a whole and then follows ever finer detail. Target vertices
%   on a hole's rim are never used as correspondences, so no point is pulled onto a rim.
%
%   V is the deformed floating vertices (single, N x 3). STATS holds one entry per step in the
%   column vectors iteration, rms (root-mean-square distance of the weighted correspondences at
%   the start of the step, in the units of the input), inlier_share (share of floating points with
%   inlier weight of at least 0.5), viscous_passes, elastic_passes and seconds.
%
%   NONRIGID_REGISTRATION(..., OPTIONS) changes the defaults of NONRIGID_REGISTRATION_OPTIONS.
%   The input arrays are never changed.
  if nargin < 5
    options = struct();
  end
  options = merge_options(options, nonrigid_registration_options());

  % Work in a frame where the target's mean edge length is 1 (see REGISTRATION_FEATURES).
  [floating, target, unit] = registration_features(floating_vertices, floating_faces, ...
                                                   target_vertices, target_faces);
  faces = int32(floating_faces);
  n = size(floating, 1);
  target_flags = single(~boundary_vertices(target_faces, size(target, 1)));
  if options.flag_floating_boundary
    floating_flags = single(~boundary_vertices(faces, n));
  else
    floating_flags = ones(n, 1, 'single');
  end
  influence = ones(n, 1, 'single');
  sigma = options.smoothing_sigma * mean_edge_length(floating(:, 1:3), faces);
  k = min(options.smoothing_neighbours, n);

  stats = struct('iteration', zeros(0, 1), 'rms', zeros(0, 1), 'inlier_share', zeros(0, 1), ...
                 'viscous_passes', zeros(0, 1), 'elastic_passes', zeros(0, 1), 'seconds', zeros(0, 1));
  for iteration = 1:options.iterations
    started = tic;
    viscous = annealed(options.viscous_start, options.viscous_end, iteration, options.iterations);
    elastic = annealed(options.elastic_start, options.elastic_end, iteration, options.iterations);

    corresponding = zeros(n, 6, 'single');
    corresponding_flags = zeros(n, 1, 'single');
    point_match(floating, target, floating_flags, target_flags, corresponding, ...
                corresponding_flags, options.symmetric, options.neighbours, ...
                options.flag_threshold, options.normalise_before_fusion);
    weights = zeros(n, 1, 'single');
    match_trust(floating, corresponding, corresponding_flags, weights, options.inlier_kappa, ...
                options.use_normals);

    stats.rms(end + 1, 1) = correspondence_rms(floating, corresponding, weights) / unit;
    moved = floating + single(0);
    surface_warp(moved, corresponding, faces, influence, weights, k, sigma, viscous, elastic);
    floating = moved;

    stats.iteration(end + 1, 1) = iteration;
    stats.inlier_share(end + 1, 1) = mean(weights >= 0.5);
    stats.viscous_passes(end + 1, 1) = viscous;
    stats.elastic_passes(end + 1, 1) = elastic;
    stats.seconds(end + 1, 1) = toc(started);
    if options.verbose
      fprintf('nonrigid  %3d   rms %10.4g   inliers %5.1f %%   passes %3d/%3d   %6.3f s\n', ...
              iteration, stats.rms(end), 100 * stats.inlier_share(end), viscous, elastic, ...
              stats.seconds(end));
    end
  end
  registered = single(double(floating(:, 1:3)) / unit);
end

function passes = annealed(first, last, iteration, iterations)
  % Geometric fall from first to last over the steps (first at step 1, last at the final step).
  if iterations <= 1 || first <= 0 || last <= 0
    passes = round(last);
    return;
  end
  fraction = (iteration - 1) / (iterations - 1);
  passes = round(first * (last / first) ^ fraction);
end
