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
%   vertices (single). STATS holds one entry per round in the column vectors iteration, rms
%   (root-mean-square distance of the weighted correspondences before the round's fit, in the
%   units of the input),
%   inlier_share (share of floating points with inlier weight of at least 0.5) and seconds.
%
%   RIGID_REGISTRATION(..., OPTIONS) changes the defaults of RIGID_REGISTRATION_OPTIONS. The input
%   arrays are never changed.
  if nargin < 5
    options = struct();
  end
  options = merge_options(options, rigid_registration_options());

  % Work in a frame where the target's mean edge length is 1 (see REGISTRATION_FEATURES).
  [floating, target, unit] = registration_features(floating_vertices, floating_faces, ...
                                                   target_vertices, target_faces);
  n = size(floating, 1);
  floating_flags = ones(n, 1, 'single');
  target_flags = single(~boundary_vertices(target_faces, size(target, 1)));
  diagonal = norm(max(floating(:, 1:3), [], 1) - min(floating(:, 1:3), [], 1));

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
  stats = struct('iteration', zeros(0, 1), 'rms', zeros(0, 1), 'inlier_share', zeros(0, 1), ...
                 'seconds', zeros(0, 1));
  for iteration = 1:options.iterations
    started = tic;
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
    shift = max([0; sqrt(sum((moved(:, 1:3) - floating(:, 1:3)) .^ 2, 2))]);
    stats.iteration(end + 1, 1) = iteration;
    stats.rms(end + 1, 1) = correspondence_rms(floating, corresponding, weights) / unit;
    floating = moved;
    stats.inlier_share(end + 1, 1) = mean(weights >= 0.5);
    stats.seconds(end + 1, 1) = toc(started);
    if options.verbose
      fprintf('rigid     %3d   rms %10.4g   inliers %5.1f %%   %6.3f s\n', iteration, ...
              stats.rms(end), 100 * stats.inlier_share(end), stats.seconds(end));
    end
    if shift <= options.tolerance * diagonal
      break;
    end
  end
  % Back to the caller's units: the linear part is unchanged, the shift scales back.
  transformation(1:3, 4) = transformation(1:3, 4) / unit;
  registered = single(double(floating(:, 1:3)) / unit);
end
