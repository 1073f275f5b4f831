function [registered, stats] = module_loop_nonrigid(floating_vertices, floating_faces, ...
                                                    target_vertices, target_faces, options)
%MODULE_LOOP_NONRIGID  The non-rigid registration written as a loop over the four modules.
%   [V, STATS] = MODULE_LOOP_NONRIGID(FV, FF, TV, TF, OPTIONS) computes what
%   NONRIGID_REGISTRATION computes (same options), one module call per step: point_match,
%   match_trust, surface_warp. NONRIGID_REGISTRATION runs the same steps in the compiled engine;
%   the results agree bit for bit (tests/octave/module_loop_test.m). The engine's affine rounds
%   before the steps are no module call: this loop leaves them out, as the engine does with
%   OPTIONS.affine_rounds = 0.
  if nargin < 5
    options = struct();
  end
  options = merge_options(options, nonrigid_registration_options());
  [floating, target, frame] = registration_features(floating_vertices, floating_faces, ...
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
                 'viscous_passes', zeros(0, 1), 'elastic_passes', zeros(0, 1));
  for iteration = 1:options.iterations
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
    stats.rms(end + 1, 1) = correspondence_rms(floating, corresponding, weights) / frame.scale;
    moved = floating + single(0);
    surface_warp(moved, corresponding, faces, influence, weights, k, sigma, viscous, elastic);
    floating = moved;
    stats.iteration(end + 1, 1) = iteration;
    stats.inlier_share(end + 1, 1) = mean(weights >= 0.5);
    stats.viscous_passes(end + 1, 1) = viscous;
    stats.elastic_passes(end + 1, 1) = elastic;
  end
  registered = single(double(floating(:, 1:3)) / frame.scale + frame.origin);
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
