function [transformation, registered, stats] = module_loop_rigid(floating_vertices, floating_faces, ...
                                                                 target_vertices, target_faces, options)
%MODULE_LOOP_RIGID  The rigid registration written as a loop over the four modules.
%   [T, V, STATS] = MODULE_LOOP_RIGID(FV, FF, TV, TF, OPTIONS) computes what RIGID_REGISTRATION
%   computes (same options, defaults from RIGID_REGISTRATION_OPTIONS), one module call per step, as
%   a researcher writes it who wants to change a step. RIGID_REGISTRATION runs the same steps in
%   the compiled engine, which keeps the target's work from round to round; the results agree bit for
%   bit (tests/octave/module_loop_test.m).
  if nargin < 5
    options = struct();
  end
  options = merge_options(options, rigid_registration_options());
  [floating, target, frame] = registration_features(floating_vertices, floating_faces, ...
                                                    target_vertices, target_faces);
  n = size(floating, 1);
  floating_flags = ones(n, 1, 'single');
  target_flags = single(~boundary_vertices(target_faces, size(target, 1)));
  diagonal = norm(double(max(floating(:, 1:3), [], 1)) - double(min(floating(:, 1:3), [], 1)));

  transformation = eye(4);
  if options.align_centroids
    % A coarse start: centroids on each other and, when scaling, equal spread about them.
    from = mean(double(floating(:, 1:3)), 1);
    to = mean(double(target(:, 1:3)), 1);
    spread = 1;
    if options.scaling
      spread = sqrt(mean(sum((double(target(:, 1:3)) - to) .^ 2, 2)) / ...
                    mean(sum((double(floating(:, 1:3)) - from) .^ 2, 2)));
    end
    transformation = [spread * eye(3), (to - spread * from)'; 0 0 0 1];
    floating(:, 1:3) = single(spread * (double(floating(:, 1:3)) - from) + to);
  end
  stats = struct('iteration', zeros(0, 1), 'rms', zeros(0, 1), 'inlier_share', zeros(0, 1));
  for iteration = 1:options.iterations
    corresponding = zeros(n, 6, 'single');
    corresponding_flags = zeros(n, 1, 'single');
    point_match(floating, target, floating_flags, target_flags, corresponding, ...
                corresponding_flags, options.symmetric, options.neighbours, ...
                options.flag_threshold, true);
    weights = zeros(n, 1, 'single');
    match_trust(floating, corresponding, corresponding_flags, weights, options.inlier_kappa, ...
                options.use_normals);
    moved = floating + single(0);
    step = zeros(4, 'single');
    pose_fit(moved, corresponding, weights, step, options.scaling);

    transformation = double(step) * transformation;
    shift = max([0; sqrt(sum(double(moved(:, 1:3) - floating(:, 1:3)) .^ 2, 2))]);
    stats.iteration(end + 1, 1) = iteration;
    stats.rms(end + 1, 1) = correspondence_rms(floating, corresponding, weights) / frame.scale;
    stats.inlier_share(end + 1, 1) = mean(weights >= 0.5);
    floating = moved;
    if shift <= options.tolerance * diagonal
      break;
    end
  end
  % Back to the caller's frame: T_caller = F^-1 * T * F with F = [scale*I, -scale*origin; 0 0 0 1].
  into = [frame.scale * eye(3), -frame.scale * frame.origin'; 0 0 0 1];
  out_of = [eye(3) / frame.scale, frame.origin'; 0 0 0 1];
  transformation = out_of * transformation * into;
  registered = single(double(floating(:, 1:3)) / frame.scale + frame.origin);
end
