function [timings, call_cost] = host_timing(scene_dir, repetitions)
  % HOST_TIMING  Median time of one module call from Octave on the scene in SCENE_DIR.
  %   TIMINGS = HOST_TIMING(SCENE_DIR, REPETITIONS) times every module found on the path (built
  %   modules only) with the step settings of SCENE_DIR/parameters.txt, REPETITIONS calls each
  %   after one warm-up call, and returns a struct array with fields name (the benchmark case)
  %   and seconds (the fastest call). Only the call is timed: every call gets freshly made arrays.
  %   CALL_COST is the time of the fastest of 200 pose_fit calls on 8 points, in seconds: the
  %   host's own cost of a call plus a fit of about a microsecond.
  call_cost = nan;
  if exist('pose_fit', 'file') == 3
    % The same 8 points as the C++ benchmark pose_fit/eight_points.
    points = single([eye(3); -eye(3); 1 1 1; -1 -1 2]);
    tiny = [points points ./ sqrt(sum(points .^ 2, 2))];
    tiny_weights = ones(8, 1, 'single');
    t = zeros(201, 1);
    for r = 1:numel(t)
      moved = tiny + single(0);
      transformation = zeros(4, 'single');
      tic;
      pose_fit(moved, tiny, tiny_weights, transformation, true);
      t(r) = toc;
    end
    call_cost = min(t(2:end));
  end

  s = read_scene(scene_dir);
  p = s.parameters;
  timings = struct('name', {}, 'seconds', {});

  if exist('pose_fit', 'file') == 3
    t = zeros(repetitions + 1, 1);
    for r = 1:numel(t)
      moved = s.floating + single(0);
      transformation = zeros(4, 'single');
      tic;
      pose_fit(moved, s.corresponding, s.weights, transformation, p.scaling);
      t(r) = toc;
    end
    timings(end + 1) = struct('name', 'pose_fit', 'seconds', min(t(2:end)));
  end

  if exist('point_match', 'file') == 3
    names = {'point_match_one_way', 'point_match_symmetric'};
    for symmetric = [false true]
      t = zeros(repetitions + 1, 1);
      for r = 1:numel(t)
        corresponding = zeros(s.n, 6, 'single');
        corresponding_flags = zeros(s.n, 1, 'single');
        tic;
        point_match(s.floating, s.target, s.floating_flags, s.target_flags, corresponding, ...
                    corresponding_flags, symmetric, p.match_neighbours, p.flag_threshold, ...
                    p.normalise_before_fusion);
        t(r) = toc;
      end
      timings(end + 1) = struct('name', names{symmetric + 1}, 'seconds', min(t(2:end)));
    end
  end

  if exist('match_trust', 'file') == 3
    t = zeros(repetitions + 1, 1);
    for r = 1:numel(t)
      weights = zeros(s.n, 1, 'single');
      tic;
      match_trust(s.floating, s.corresponding, s.corresponding_flags, weights, p.kappa, ...
                  p.use_normals);
      t(r) = toc;
    end
    timings(end + 1) = struct('name', 'match_trust', 'seconds', min(t(2:end)));
  end

  if exist('surface_warp', 'file') == 3
    t = zeros(repetitions + 1, 1);
    for r = 1:numel(t)
      moved = s.floating + single(0);
      tic;
      surface_warp(moved, s.corresponding, s.faces, s.influence, s.trust, p.warp_neighbours, ...
                   p.sigma, p.viscous_passes, p.elastic_passes);
      t(r) = toc;
    end
    timings(end + 1) = struct('name', 'surface_warp', 'seconds', min(t(2:end)));
  end
end

function s = read_scene(scene_dir)
  sizes = load(fullfile(scene_dir, 'sizes.txt'));
  s.n = sizes(1);
  n_target = sizes(2);
  m = sizes(3);
  s.floating = read_raw(scene_dir, 'floating.bin', [s.n 6], 'single');
  s.faces = read_raw(scene_dir, 'faces.bin', [m 3], 'int32');
  s.target = read_raw(scene_dir, 'target.bin', [n_target 6], 'single');
  s.corresponding = read_raw(scene_dir, 'corresponding.bin', [s.n 6], 'single');
  s.floating_flags = read_raw(scene_dir, 'floating_flags.bin', [s.n 1], 'single');
  s.target_flags = read_raw(scene_dir, 'target_flags.bin', [n_target 1], 'single');
  s.corresponding_flags = read_raw(scene_dir, 'corresponding_flags.bin', [s.n 1], 'single');
  s.weights = read_raw(scene_dir, 'weights.bin', [s.n 1], 'single');
  s.trust = read_raw(scene_dir, 'trust.bin', [s.n 1], 'single');
  s.influence = read_raw(scene_dir, 'influence.bin', [s.n 1], 'single');
  v = load(fullfile(scene_dir, 'parameters.txt'));
  s.parameters = struct('match_neighbours', v(1), 'flag_threshold', v(2), ...
                        'normalise_before_fusion', v(3), 'kappa', v(4), 'use_normals', v(5), ...
                        'scaling', v(6), 'warp_neighbours', v(7), 'sigma', v(8), ...
                        'viscous_passes', v(9), 'elastic_passes', v(10));
end

function a = read_raw(scene_dir, name, shape, type)
  fid = fopen(fullfile(scene_dir, name), 'r', 'ieee-le');
  if fid < 0
    error('host_timing:missing', 'cannot open %s', fullfile(scene_dir, name));
  end
  a = fread(fid, shape, [type '=>' type]);
  fclose(fid);
end
