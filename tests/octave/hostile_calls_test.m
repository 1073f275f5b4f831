% Hostile calls to every module: each argument in turn of the wrong class, complex, sparse, empty,
% transposed, with rows or columns missing or added, scalars as arrays, strings and other things,
% and text as numbers or character matrices. Every call must end in an error whose identifier
% names the module, leave every argument bit-for-bit unchanged, write no file and leave Octave
% running.
%
% One generic driver (check_module) runs over a description per module (module_descriptions):
% its valid arguments, the kind of each one, its argument-count rules and the value cases
% particular to it. A new module needs only a new description.

%!function d = describe(name, args, kinds, extra, counts)
%!  % extra: rows of {argument, label, value} that the module must reject beyond the generic ones.
%!  % counts: {identifier prefix of the count errors, most outputs, fewest inputs, most inputs};
%!  % the four registration modules take exactly their arguments and no output.
%!  if nargin < 5
%!    counts = {'MyToolbox:arrayProduct', 0, numel(args), numel(args)};
%!  end
%!  d = struct('name', name, 'args', {args}, 'kinds', {kinds}, 'extra', {extra}, ...
%!             'counts', {counts}, 'creates', '');
%!endfunction

%!function ds = module_descriptions()
%!  n = 20;
%!  floating = ellipsoid_points(n);
%!  corresponding = ellipsoid_points(n, 11);
%!  ones_n = ones(n, 1, 'single');
%!  ds = {};
%!  ds{end + 1} = describe('pose_fit', ...
%!    {floating, corresponding, ones_n, zeros(4, 'single'), 1}, ...
%!    {'features', 'features', 'vector', 'transform', 'scalar'}, ...
%!    {1, 'NaN position', nan_at(floating, 3, 2); 2, 'Inf position', nan_at(corresponding, 1, 1, Inf);
%!     3, 'NaN weight', nan_at(ones_n, 5, 1)});
%!  ds{end + 1} = describe('match_trust', ...
%!    {floating, corresponding, ones_n, zeros(n, 1, 'single'), 3, 1}, ...
%!    {'features', 'features', 'vector', 'vector', 'scalar', 'scalar'}, ...
%!    {1, 'NaN normal', nan_at(floating, 2, 5); 2, '-Inf position', nan_at(corresponding, 4, 3, -Inf);
%!     3, 'NaN flag', nan_at(ones_n, 1, 1); 5, 'NaN kappa', NaN; 5, 'infinite kappa', -Inf;
%!     3, 'flags of +1 and -1', repmat(single([1; -1]), n / 2, 1); 3, 'flag 2', with_value(ones_n, 4, 1, single(2))});
%!  target = ellipsoid_points(n + 5, 5);
%!  ds{end + 1} = describe('point_match', ...
%!    {floating, target, ones_n, ones(n + 5, 1, 'single'), zeros(n, 6, 'single'), ...
%!     zeros(n, 1, 'single'), 1, 3, 0.5, 1}, ...
%!    {'features', 'features', 'vector', 'vector', 'features', 'vector', 'scalar', 'count', ...
%!     'scalar', 'scalar'}, ...
%!    {8, 'k of 0', 0; 8, 'k past the target count', n + 6; 8, 'symmetric k past the floating count', n + 1;
%!     8, 'k of 2^64', 2 ^ 64; 1, 'NaN normal', nan_at(floating, 7, 6);
%!     2, 'Inf position', nan_at(target, 2, 1, Inf); 4, 'NaN flag', nan_at(ones(n + 5, 1, 'single'), 3, 1);
%!     9, 'NaN flag threshold', NaN; 9, 'infinite flag threshold', Inf;
%!     3, 'flag -1', with_value(ones_n, 2, 1, single(-1))});
%!  [v, f] = icosphere(1);
%!  m = rows(v);
%!  surface = single([v v]);
%!  ds{end + 1} = describe('surface_warp', ...
%!    {surface, surface * 1.05, f, ones(m, 1, 'single'), ones(m, 1, 'single'), 4, 1, 1, 1}, ...
%!    {'features', 'features', 'faces', 'vector', 'vector', 'count', 'scalar', 'count', 'count'}, ...
%!    {3, 'index -1', with_value(f, 7, 2, int32(-1)); 3, 'index N', with_value(f, 1, 3, int32(m));
%!     3, 'largest int32 index', with_value(f, 2, 1, intmax('int32'));
%!     6, 'k of 0', 0; 6, 'k past N', m + 1; 7, 'sigma 0', 0; 7, 'negative sigma', -1;
%!     7, 'NaN sigma', NaN; 7, 'infinite sigma', Inf; 7, 'sigma below the single range', 1e-50;
%!     1, 'NaN position', nan_at(surface, 4, 1); 4, 'Inf weight', nan_at(ones(m, 1, 'single'), 2, 1, Inf);
%!     5, 'trust of 1e30', 1e30 * ones(m, 1, 'single'); 8, '10^30 viscous passes', 1e30;
%!     9, '10^6 + 1 elastic passes', 1e6 + 1});
%!  mesh_file = fullfile(tempdir(), 'hostile_calls_mesh.off');
%!  file = fopen(mesh_file, 'w');
%!  fprintf(file, 'OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n');
%!  fclose(file);
%!  % Files that once hung or crashed Octave inside the mesh readers.
%!  bad_files = {'corner.obj', 'v 0 0 0\nvn 0 0 1\nf //1 //1 //1\n';
%!               'unfinished.ply', 'ply\nformat ascii 1.0\nelement vertex 3\n';
%!               'orphan.ply', 'ply\nformat ascii 1.0\nproperty float x\nend_header\n'};
%!  for b = 1:rows(bad_files)
%!    bad_files{b, 1} = fullfile(tempdir(), ['hostile_calls_' bad_files{b, 1}]);
%!    file = fopen(bad_files{b, 1}, 'w');
%!    fprintf(file, bad_files{b, 2});
%!    fclose(file);
%!  end
%!  ds{end + 1} = describe('mesh_read', {mesh_file}, {'text'}, ...
%!    {1, 'empty name', ''; 1, 'missing file', fullfile(tempdir(), 'no such mesh.off');
%!     1, 'unknown extension', 'mesh.xyz'; 1, 'name with NUL', ['mesh' char(0) '.off'];
%!     1, 'a folder', tempdir(); 1, 'OBJ corners without vertices', bad_files{1, 1};
%!     1, 'PLY header cut short', bad_files{2, 1}; 1, 'PLY property before its element', bad_files{3, 1}}, ...
%!    {'mesh_read', 3, 1, 1});
%!  written = fullfile(tempdir(), 'hostile_calls_written.ply');
%!  vertices = single(v);
%!  ds{end + 1} = describe('mesh_write', ...
%!    {written, vertices, f, single(v), ones(m, 3, 'single') / 2, 'binary'}, ...
%!    {'text', 'points', 'faces', 'optional tied points', 'optional tied points', 'text'}, ...
%!    {3, 'index N', with_value(f, 3, 1, int32(m)); 2, 'NaN position', nan_at(vertices, 2, 2);
%!     4, 'Inf normal', nan_at(single(v), 1, 3, Inf); 5, 'colour above 1', nan_at(ones(m, 3, 'single'), 1, 1, 2);
%!     6, 'unknown encoding', 'compressed'; 1, 'unknown extension', fullfile(tempdir(), 'x.xyz')}, ...
%!    {'mesh_write', 0, 3, 6});
%!  ds{end}.creates = written;
%!  ds{end + 1} = describe('mesh_decimate', {vertices, f, 20}, {'points', 'faces', 'count'}, ...
%!    {2, 'index N', with_value(f, 5, 2, int32(m)); 1, 'NaN position', nan_at(vertices, 3, 1)}, ...
%!    {'mesh_decimate', 2, 3, 3});
%!  ds{end + 1} = describe('surface_distance', {floating(:, 1:3), vertices, f}, ...
%!    {'points', 'points', 'faces'}, ...
%!    {3, 'index -1', with_value(f, 1, 1, int32(-1)); 1, 'NaN point', nan_at(floating(:, 1:3), 2, 3)}, ...
%!    {'surface_distance', 1, 3, 3});
%!  ds{end + 1} = describe('dense_correspondences', {floating(:, 1:3), vertices, f, ones_n}, ...
%!    {'points', 'points', 'faces', 'optional vector'}, ...
%!    {3, 'index N', with_value(f, 2, 2, int32(m)); 2, 'NaN vertex', nan_at(vertices, 3, 3);
%!     4, 'NaN weight', nan_at(ones_n, 2, 1); 4, 'Inf weight', nan_at(ones_n, 7, 1, Inf)}, ...
%!    {'dense_correspondences', 4, 3, 4});
%!endfunction

%!function x = nan_at(x, r, c, value)
%!  if nargin < 4
%!    value = NaN;
%!  end
%!  x(r, c) = value;
%!endfunction

%!function x = with_value(x, r, c, value)
%!  x(r, c) = value;
%!endfunction

%!function cases = hostile_variants(kind, x)
%!  % Rows of {label, value}: what a careless caller might pass instead of x.
%!  cases = cell(0, 2);
%!  arrays = {'features', 'vector', 'faces', 'transform', 'points', 'tied points', ...
%!            'optional tied points', 'optional vector'};
%!  if any(strcmp(kind, arrays))
%!    if isa(x, 'int32')
%!      swapped = single(x);
%!    else
%!      swapped = int32(x);
%!    end
%!    cases = {'double', double(x); 'int32 and single swapped', swapped; 'logical', x ~= 0;
%!             'char', repmat('a', size(x)); 'cell', {x}; 'struct', struct('value', x);
%!             'complex', complex(single(x), single(1)); 'sparse', sparse(double(x));
%!             'three-dimensional', cat(3, x, x)};
%!    if ~any(strcmp(kind, {'optional tied points', 'optional vector'}))  % [] leaves it out
%!      cases = [cases; {'empty', zeros(0, 0, class(x))}];
%!    end
%!  end
%!  switch kind
%!    case 'features'
%!      cases = [cases; {'transposed', x'; 'one row too few', x(1:end - 1, :);
%!                       'one row too many', [x; x(end, :)]; 'one column too few', x(:, 1:end - 1);
%!                       'one column too many', [x x(:, end)]}];
%!    case {'vector', 'optional vector'}
%!      cases = [cases; {'one element too few', x(1:end - 1); 'one element too many', [x; x(end)];
%!                       'two columns', [x x]}];
%!    case {'faces', 'points'}
%!      % Their row count is free: only the columns are fixed.
%!      cases = [cases; {'transposed', x'; 'one column too few', x(:, 1:end - 1);
%!                       'one column too many', [x x(:, 1)]}];
%!    case {'tied points', 'optional tied points'}
%!      cases = [cases; {'transposed', x'; 'one row too few', x(1:end - 1, :);
%!                       'one row too many', [x; x(end, :)]; 'one column too few', x(:, 1:end - 1);
%!                       'one column too many', [x x(:, 1)]}];
%!    case 'transform'
%!      cases = [cases; {'three rows', x(1:3, :); 'five columns', [x x(:, 1)];
%!                       'as a 16-element vector', x(:)}];
%!    case {'scalar', 'count'}
%!      cases = {'row of two', [x x]; 'column of two', [x; x]; 'string', 'abc'; 'character', '1';
%!               'cell', {x}; 'struct', struct('value', x); 'complex', complex(double(x), 1);
%!               'sparse', sparse(double(x)); 'empty', []; 'empty single', zeros(1, 0, 'single');
%!               'function handle', @sin};
%!      if strcmp(kind, 'count')
%!        cases = [cases; {'NaN', NaN; 'negative', -1; 'minus infinity', -Inf; 'infinite', Inf}];
%!      end
%!    case 'text'
%!      cases = {'numbers', double(x); 'int32', int32(x); 'logical', x ~= 0; 'cell', {x};
%!               'struct', struct('value', x); 'two rows', [x; x]; 'a column', x';
%!               'three-dimensional', cat(3, x, x); 'function handle', @sin};
%!  end
%!endfunction

%!function check_module(d)
%!  for a = 1:numel(d.args)
%!    generic = hostile_variants(d.kinds{a}, d.args{a});
%!    own = d.extra(cell2mat(d.extra(:, 1)) == a, 2:3);
%!    variants = [generic; own];
%!    for v = 1:rows(variants)
%!      what = sprintf('%s, argument %d %s', d.name, a, variants{v, 1});
%!      args = cellfun(@fresh, d.args, 'UniformOutput', false);
%!      args{a} = fresh(variants{v, 2});
%!      before = cellfun(@fresh, args, 'UniformOutput', false);
%!      if ~isempty(d.creates) && exist(d.creates, 'file')
%!        delete(d.creates);
%!      end
%!      accepted = false;
%!      try
%!        feval(d.name, args{:});
%!        accepted = true;
%!      catch err
%!        assert(~isempty(regexp(err.identifier, ['^' d.name ':[A-Za-z]+$'], 'once')), ...
%!               sprintf('%s: identifier "%s" does not name the module', what, err.identifier));
%!        % A class or shape error names the argument; value errors say what is wrong with it.
%!        assert(v > rows(generic) || strncmp(err.message, [d.name ': Argument '], numel(d.name) + 11), ...
%!               sprintf('%s: message "%s" does not name an argument', what, err.message));
%!      end
%!      assert(~accepted, sprintf('%s: the call was accepted', what));
%!      assert(isempty(d.creates) || ~exist(d.creates, 'file'), sprintf('%s: a file was written', what));
%!      try
%!        expect_unchanged(before, args);
%!      catch err
%!        error('%s: %s', what, err.message);
%!      end
%!    end
%!  end
%!endfunction

%!function check_counts(d)
%!  % Argument-count errors: nothing read, nothing written.
%!  [prefix, most_outputs, fewest_inputs, most_inputs] = d.counts{:};
%!  args = cellfun(@fresh, d.args, 'UniformOutput', false);
%!  before = cellfun(@fresh, args, 'UniformOutput', false);
%!  extended = [args, {1}];
%!  calls = {@() feval(d.name, args{1:fewest_inputs - 1}), [prefix ':nrhs'];
%!           @() feval(d.name, extended{1:most_inputs + 1}), [prefix ':nrhs']};
%!  if fewest_inputs > 1
%!    calls = [calls; {@() feval(d.name), [prefix ':nrhs']}];
%!  end
%!  for c = 1:rows(calls)
%!    expect_error(calls{c, 1}, calls{c, 2});
%!  end
%!  outputs = cell(1, most_outputs + 1);
%!  try
%!    [outputs{:}] = feval(d.name, args{:});
%!    error('hostile:accepted', '%s: a call asking for %d outputs was accepted', d.name, numel(outputs));
%!  catch err
%!    assert(err.identifier, [prefix ':nlhs']);
%!  end
%!  expect_unchanged(before, args);
%!endfunction

%!test
%! % The valid calls of the descriptions succeed: each hostile call differs from one in one place.
%! ds = module_descriptions();
%! for i = 1:numel(ds)
%!   if module_present(ds{i}.name)
%!     args = cellfun(@fresh, ds{i}.args, 'UniformOutput', false);
%!     feval(ds{i}.name, args{:});
%!   end
%! end

%!test
%! ds = module_descriptions();
%! for i = 1:numel(ds)
%!   if module_present(ds{i}.name)
%!     check_module(ds{i});
%!   end
%! end

%!test
%! ds = module_descriptions();
%! for i = 1:numel(ds)
%!   if module_present(ds{i}.name)
%!     check_counts(ds{i});
%!   end
%! end

%!test
%! % After all of that the modules still compute: Octave and its loaded modules are intact.
%! ds = module_descriptions();
%! for i = 1:numel(ds)
%!   if module_present(ds{i}.name)
%!     for a = 1:numel(ds{i}.args)
%!       variants = hostile_variants(ds{i}.kinds{a}, ds{i}.args{a});
%!       for v = 1:rows(variants)
%!         args = cellfun(@fresh, ds{i}.args, 'UniformOutput', false);
%!         args{a} = variants{v, 2};
%!         try, feval(ds{i}.name, args{:}); catch, end
%!       end
%!     end
%!     first = cellfun(@fresh, ds{i}.args, 'UniformOutput', false);
%!     second = cellfun(@fresh, ds{i}.args, 'UniformOutput', false);
%!     feval(ds{i}.name, first{:});
%!     feval(ds{i}.name, second{:});
%!     expect_unchanged(first, second);
%!   end
%! end
