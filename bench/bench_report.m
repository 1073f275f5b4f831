function bench_report(results_dir, scene_dir, output_file, repetitions)
  % BENCH_REPORT  Markdown tables of one benchmark run.
  %   BENCH_REPORT(RESULTS_DIR, SCENE_DIR, OUTPUT_FILE, REPETITIONS) reads the Google Benchmark
  %   JSON files in RESULTS_DIR (benchmarks named <case>/module/<n> and <case>/floor/<n>), times
  %   the modules from Octave on the scene in SCENE_DIR (see host_timing) and writes to
  %   OUTPUT_FILE: every case and size with its time, its floor and their ratio; the ratio by
  %   size; and the host's share of one call at the size of the scene.
  % The tables replace OUTPUT_FILE only once they are complete and written without error.
  write_file_atomically(output_file, ...
                        @(name) write_report(name, results_dir, scene_dir, repetitions));
end

function write_report(output_file, results_dir, scene_dir, repetitions)
  runs = read_runs(results_dir);
  fid = fopen(output_file, 'w');
  if fid < 0
    error('bench_report:output', 'cannot write %s', output_file);
  end
  cleanup = onCleanup(@() close_if_open(fid));

  module_runs = runs(strcmp({runs.what}, 'module'));
  cases = unique_in_order({module_runs.case});
  sizes = unique([module_runs.n]);

  fprintf(fid, '## Module time against its floor\n\n');
  fprintf(fid, 'CPU time of one call, single-threaded; of the repetitions the fastest, since other work on the\nmachine only ever slows a run down.\n\n');
  fprintf(fid, '| module | N | time (ms) | floor (ms) | ratio | ns per point |\n');
  fprintf(fid, '|---|---:|---:|---:|---:|---:|\n');
  ratios = nan(numel(cases), numel(sizes));
  module_ms = nan(numel(cases), numel(sizes));
  for c = 1:numel(cases)
    for k = 1:numel(sizes)
      module = find_run(runs, cases{c}, 'module', sizes(k));
      floor_run = find_run(runs, cases{c}, 'floor', sizes(k));
      if isempty(module)
        continue;
      end
      module_ms(c, k) = module.ms;
      floor_text = '';
      ratio_text = '';
      if ~isempty(floor_run)
        ratios(c, k) = module.ms / floor_run.ms;
        floor_text = format_ms(floor_run.ms);
        ratio_text = sprintf('%.2f', ratios(c, k));
      end
      fprintf(fid, '| %s | %d | %s | %s | %s | %.1f |\n', cases{c}, module.points, ...
              format_ms(module.ms), floor_text, ratio_text, 1e6 * module.ms / module.points);
    end
  end

  fprintf(fid, '\n## Ratio to the floor by size\n\n');
  fprintf(fid, ['The last column is how much longer a call takes for ten times the points ' ...
                '(10^5 to 10^6): 10 is linear, about 12 is N log N at these sizes.\n\n']);
  fprintf(fid, '| module |');
  fprintf(fid, ' N = %d |', sizes);
  fprintf(fid, ' time x, 10^5 to 10^6 |\n|---|');
  fprintf(fid, '%s', repmat('---:|', 1, numel(sizes) + 1));
  fprintf(fid, '\n');
  for c = 1:numel(cases)
    fprintf(fid, '| %s |', cases{c});
    fprintf(fid, ' %.2f |', ratios(c, :));
    growth = module_ms(c, sizes == 1000000) / module_ms(c, sizes == 100000);
    if isempty(growth)
      growth = nan;
    end
    fprintf(fid, ' %.1f |\n', growth);
  end

  scene_n = load(fullfile(scene_dir, 'sizes.txt'))(1);
  [timings, call_cost] = host_timing(scene_dir, repetitions);
  fprintf(fid, '\n## Share of the host\n\n');
  if isempty(timings)
    fprintf(fid, 'No module was built for Octave (build/mex), so the host was not measured.\n');
    finish_report(fid, output_file);
    return;
  end
  % The C++ calls timed next to the Octave ones, when bench/run did so.
  direct_runs = read_runs(fullfile(results_dir, 'direct'));
  if isempty(direct_runs)
    direct_runs = runs;
  end
  tiny = find_run(direct_runs, 'pose_fit', 'eight_points', 8);
  tiny_ms = nan;
  if ~isempty(tiny)
    tiny_ms = tiny.ms;
  end
  host_cost_ms = 1e3 * call_cost - tiny_ms;
  fprintf(fid, ['One call from Octave (octave-cli, tic/toc around the call, fastest of %d calls ' ...
                'on freshly made arrays) against the same exchange function called directly ' ...
                'from C++ (the module benchmark, fastest of as many repetitions, run just before), ' ...
                'on the same data, N = %d.\n\n'], repetitions, scene_n);
  fprintf(fid, ['The host hands its arrays over without copying them, so its share is a fixed ' ...
                'cost per call, measured on a call that computes almost nothing: pose_fit on 8 ' ...
                'points takes %.1f us from Octave (fastest of 200) and %.1f us from C++, so a call ' ...
                'costs the host about %.0f us. The last column is that cost over the Octave call. ' ...
                'The difference of the two timed columns is not a measure of it: on a shared ' ...
                'machine it is within their noise.\n\n'], 1e6 * call_cost, 1e3 * tiny_ms, ...
          1e3 * host_cost_ms);
  fprintf(fid, '| module | Octave call (ms) | C++ call (ms) | host share |\n');
  fprintf(fid, '|---|---:|---:|---:|\n');
  nominal = sizes(abs(sizes - scene_n) == min(abs(sizes - scene_n)));
  for t = 1:numel(timings)
    direct = find_run(direct_runs, timings(t).name, 'module', nominal(1));
    host_ms = 1e3 * timings(t).seconds;
    direct_text = '';
    if ~isempty(direct)
      direct_text = format_ms(direct.ms);
    end
    fprintf(fid, '| %s | %s | %s | %.2g %% |\n', timings(t).name, format_ms(host_ms), ...
            direct_text, 100 * host_cost_ms / host_ms);
  end
  finish_report(fid, output_file);
end

function finish_report(fid, output_file)
  % A write that failed (a full disk) shows in the stream's error state or when closing.
  fflush(fid);
  [message, code] = ferror(fid);
  if code ~= 0 || fclose(fid) ~= 0
    error('bench_report:output', 'cannot write %s: %s', output_file, message);
  end
end

function close_if_open(fid)
  if any(fopen('all') == fid)
    fclose(fid);
  end
end

function runs = read_runs(results_dir)
  runs = struct('case', {}, 'what', {}, 'n', {}, 'points', {}, 'ms', {}, 'best', {});
  files = dir(fullfile(results_dir, '*.json'));
  scale = struct('ns', 1e-6, 'us', 1e-3, 'ms', 1, 's', 1e3);
  for f = 1:numel(files)
    data = jsondecode(fileread(fullfile(results_dir, files(f).name)));
    benchmarks = data.benchmarks;
    if isstruct(benchmarks)
      benchmarks = num2cell(benchmarks);
    end
    for b = 1:numel(benchmarks)
      run = benchmarks{b};
      is_best = isfield(run, 'run_type') && strcmp(run.run_type, 'aggregate');
      if is_best && ~strcmp(run.aggregate_name, 'min')
        continue;
      end
      tokens = regexp(run.name, '^(\w+)/(\w+)/(\d+)', 'tokens', 'once');
      if isempty(tokens)
        continue;
      end
      points = str2double(tokens{3});
      if isfield(run, 'points')
        points = run.points;
      end
      runs(end + 1) = struct('case', tokens{1}, 'what', tokens{2}, ...
                             'n', str2double(tokens{3}), 'points', points, ...
                             'ms', run.cpu_time * scale.(run.time_unit), 'best', is_best);
    end
  end
end

function run = find_run(runs, name, what, n)
  % The fastest of the repetitions when there were several, else the one run.
  run = runs(strcmp({runs.case}, name) & strcmp({runs.what}, what) & [runs.n] == n);
  if any([run.best])
    run = run([run.best]);
  end
  if numel(run) > 1
    run = run(1);
  end
end

function values = unique_in_order(values)
  [~, first] = unique(values, 'first');
  values = values(sort(first));
end

function text = format_ms(ms)
  if ms >= 100
    text = sprintf('%.0f', ms);
  elseif ms >= 1
    text = sprintf('%.2f', ms);
  else
    text = sprintf('%.4f', ms);
  end
end
