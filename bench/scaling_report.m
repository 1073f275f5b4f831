function scaling_report(results_dir, output_file)
  % SCALING_REPORT  Markdown tables of the *_scaling programs of one benchmark run.
  %   SCALING_REPORT(RESULTS_DIR, OUTPUT_FILE) reads the Google Benchmark JSON files in
  %   RESULTS_DIR and appends to OUTPUT_FILE: the 6-D search of point_match against nanoflann's
  %   own search on one thread, and point_match on 1, 2, 4, 8 and all cores.
  runs = read_runs(results_dir);
  fid = fopen(output_file, 'a');
  if fid < 0
    error('scaling_report:output', 'cannot write %s', output_file);
  end
  cleanup = onCleanup(@() fclose(fid));
  if isempty(runs)
    fprintf(fid, '\nNo scaling program was built, so threads were not measured.\n');
    return;
  end

  fprintf(fid, '\n## The 6-D search on one thread\n\n');
  fprintf(fid, ['k = 3 queries of every floating point in a tree over the target (built beforehand): ' ...
                'nanoflann''s own search; the replay, the flat copy of the same tree searched with ' ...
                'nanoflann''s very decisions; and the search point_match runs (an exact search, its ' ...
                'answer taken where it provably is the replay''s, the replay elsewhere), all giving ' ...
                'the same neighbours in the same order. Fallbacks: queries the replay answered. And ' ...
                'the two tree builds. CPU time, fastest repetition.\n\n']);
  fprintf(fid, ['| N | nanoflann query (ms) | replay query (ms) | point_match query (ms) | ' ...
                'speed-up over nanoflann | over the replay | fallbacks | nanoflann build (ms) | ' ...
                'flat build (ms) |\n']);
  fprintf(fid, '|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
  for n = unique([runs(strcmp({runs.case}, 'search_6d_k3')).n])
    a = find_run(runs, 'search_6d_k3', 'nanoflann', n);
    r = find_run(runs, 'search_6d_k3', 'replay', n);
    b = find_run(runs, 'search_6d_k3', 'flat', n);
    f = find_run(runs, 'search_6d_k3', 'find', n);
    c = find_run(runs, 'tree_build', 'nanoflann', n);
    d = find_run(runs, 'tree_build', 'flat', n);
    if isempty(a) || isempty(b) || isempty(c) || isempty(d)
      continue;
    end
    replay = NaN;
    if ~isempty(r)
      replay = r.cpu;
    end
    fallbacks = '';
    if ~isempty(f) && ~isnan(f.fallbacks)
      fallbacks = sprintf('%d', round(f.fallbacks));
    end
    fprintf(fid, '| %d | %s | %s | %s | %.2f | %.2f | %s | %s | %s |\n', a.points, ...
            format_ms(a.cpu), format_ms(replay), format_ms(b.cpu), a.cpu / b.cpu, ...
            replay / b.cpu, fallbacks, format_ms(c.cpu), format_ms(d.cpu));
  end

  fprintf(fid, '\n## point_match on many threads\n\n');
  fprintf(fid, ['Wall-clock time of one call of the exchange function (k = 3, threshold 0.9), fastest ' ...
                'repetition, on t threads; the last column is the one-thread time over the all-core ' ...
                'time. The results are the same bits on every count.\n\n']);
  threaded = runs(strncmp({runs.what}, 'threads_', 8));
  counts = unique(cellfun(@(w) str2double(w(9:end)), {threaded.what}));
  fprintf(fid, '| case | N |');
  fprintf(fid, ' %d thread(s) (ms) |', counts);
  fprintf(fid, ' speed-up on %d |\n|---|---:|', counts(end));
  fprintf(fid, '%s', repmat('---:|', 1, numel(counts) + 1));
  fprintf(fid, '\n');
  cases = unique({threaded.case});
  for c = 1:numel(cases)
    for n = unique([threaded(strcmp({threaded.case}, cases{c})).n])
      times = nan(1, numel(counts));
      points = n;
      for t = 1:numel(counts)
        run = find_run(threaded, cases{c}, sprintf('threads_%d', counts(t)), n);
        if ~isempty(run)
          times(t) = run.real;
          points = run.points;
        end
      end
      fprintf(fid, '| %s | %d |', cases{c}, points);
      for t = 1:numel(counts)
        fprintf(fid, ' %s |', format_ms(times(t)));
      end
      fprintf(fid, ' %.1f |\n', times(1) / times(end));
    end
  end
end

function runs = read_runs(results_dir)
  runs = struct('case', {}, 'what', {}, 'n', {}, 'points', {}, 'cpu', {}, 'real', {}, 'best', {}, ...
                'fallbacks', {});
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
      fallbacks = NaN;
      if isfield(run, 'fallbacks')
        fallbacks = run.fallbacks;
      end
      runs(end + 1) = struct('case', tokens{1}, 'what', tokens{2}, 'n', str2double(tokens{3}), ...
                             'points', points, 'cpu', run.cpu_time * scale.(run.time_unit), ...
                             'real', run.real_time * scale.(run.time_unit), 'best', is_best, ...
                             'fallbacks', fallbacks);
    end
  end
end

function run = find_run(runs, name, what, n)
  run = runs(strcmp({runs.case}, name) & strcmp({runs.what}, what) & [runs.n] == n);
  if any([run.best])
    run = run([run.best]);
  end
  if numel(run) > 1
    run = run(1);
  end
end

function text = format_ms(ms)
  if isnan(ms)
    text = '';
  elseif ms >= 100
    text = sprintf('%.0f', ms);
  elseif ms >= 1
    text = sprintf('%.2f', ms);
  else
    text = sprintf('%.4f', ms);
  end
end
