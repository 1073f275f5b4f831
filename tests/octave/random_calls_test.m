% Random calls through the MEX glue itself: every module is called a few hundred times with a
% valid argument list in which arguments are replaced at random by arrays of another class, shape
% or value (NaN, Inf, huge, negative, subnormal, empty, complex, sparse, cell, struct, text),
% some dropped or added, and with up to three outputs asked for. The seed is fixed, so a failure
% repeats. Octave must survive every call, every error must carry an identifier of the module or
% of its argument counts, and every rejected call must leave its arguments bit-for-bit unchanged.

%!function x = random_value(like)
%!  % An argument of random class, shape and value, often close to `like`.
%!  kinds = {'nan', 'inf', 'huge', 'negative', 'subnormal', 'empty', 'transposed', 'extra row', ...
%!           'double', 'int32', 'uint8', 'logical', 'complex', 'sparse', 'cell', 'struct', ...
%!           'text', 'scalar', '3-d', 'random single'};
%!  kind = kinds{randi(numel(kinds))};
%!  x = like;
%!  n = numel(like);
%!  switch kind
%!    case {'nan', 'inf', 'huge', 'negative', 'subnormal'}
%!      values = struct('nan', NaN, 'inf', -Inf, 'huge', 1e30, 'negative', -3, 'subnormal', 1e-40);
%!      if n > 0 && (isfloat(like) || isinteger(like))
%!        x(randi(n)) = values.(kind);
%!      else
%!        x = values.(kind);
%!      end
%!    case 'empty'
%!      x = zeros(0, randi(7) - 1, class_of(like));
%!    case 'transposed'
%!      x = like.';
%!    case 'extra row'
%!      if ismatrix(like) && (isnumeric(like) || islogical(like))
%!        x = [like; like(1:min(1, rows(like)), :)];
%!      end
%!    case {'double', 'int32', 'uint8'}
%!      if isnumeric(like) || islogical(like)
%!        x = cast(like, kind);
%!      end
%!    case 'logical'
%!      x = logical(mod(round(double(real(like))), 2));
%!    case 'complex'
%!      if isnumeric(like) && isfloat(like)
%!        x = complex(like, ones(size(like), class(like)));
%!      end
%!    case 'sparse'
%!      x = sparse(double(rand(3, 2) > 0.5));
%!    case 'cell'
%!      x = {like};
%!    case 'struct'
%!      x = struct('value', 1);
%!    case 'text'
%!      texts = {'ascii', 'binary', 'x', '', ['a' char(0) 'b'], char(200)};
%!      x = texts{randi(numel(texts))};
%!    case 'scalar'
%!      scalars = {0, -1, 2^64, 1e300, NaN, single(3), int32(2), true, 0.5};
%!      x = scalars{randi(numel(scalars))};
%!    case '3-d'
%!      x = zeros(2, 3, 2, 'single');
%!    case 'random single'
%!      x = single(randn(randi(25) - 1, randi(7)) * 10 ^ (randi(41) - 21));
%!  end
%!endfunction

%!function c = class_of(x)
%!  c = class(x);
%!  if ~isnumeric(x)
%!    c = 'double';
%!  end
%!endfunction

%!function same = bits_equal(a, b)
%!  same = strcmp(class(a), class(b)) && isequal(size(a), size(b)) && ...
%!         issparse(a) == issparse(b) && iscomplex(a) == iscomplex(b);
%!  if ~same
%!    return;
%!  end
%!  if issparse(a)
%!    same = isequaln(a, b);
%!  elseif isnumeric(a) && iscomplex(a)
%!    same = isequal(typecast(real(a(:)), 'uint8'), typecast(real(b(:)), 'uint8')) && ...
%!           isequal(typecast(imag(a(:)), 'uint8'), typecast(imag(b(:)), 'uint8'));
%!  elseif isnumeric(a)
%!    same = isequal(typecast(a(:), 'uint8'), typecast(b(:), 'uint8'));
%!  else
%!    same = isequal(a, b);
%!  end
%!endfunction

%!function args = valid_arguments(module, folder)
%!  n = randi(30) - 1 + 8;
%!  f = ellipsoid_points(n, randi(1000));
%!  c = ellipsoid_points(n, randi(1000));
%!  flags = single(rand(n, 1) > 0.2);
%!  [v, faces] = icosphere(1);
%!  m = rows(v);
%!  s = single([v v]);
%!  switch module
%!    case 'pose_fit'
%!      args = {f, c, ones(n, 1, 'single'), zeros(4, 'single'), randi(2) - 1};
%!    case 'match_trust'
%!      args = {f, c, flags, zeros(n, 1, 'single'), 3, 1};
%!    case 'point_match'
%!      t = ellipsoid_points(n + 3, randi(1000));
%!      args = {f, t, flags, ones(n + 3, 1, 'single'), zeros(n, 6, 'single'), ...
%!              zeros(n, 1, 'single'), randi(2) - 1, randi(4), 0.5, 1};
%!    case 'surface_warp'
%!      args = {s, s * 1.05, faces, ones(m, 1, 'single'), single(rand(m, 1)), 3, 1, 2, 2};
%!    case 'mesh_decimate'
%!      args = {single(v), faces, randi(m)};
%!    case 'surface_distance'
%!      args = {f(:, 1:3), single(v), faces};
%!    case 'mesh_write'
%!      extensions = {'.obj', '.ply', '.off', '.stl'};
%!      args = {fullfile(folder, ['w' extensions{randi(4)}]), single(v), faces};
%!    case 'mesh_read'
%!      names = {'m.off', 'w.obj', 'w.ply', 'w.stl', 'missing.ply', 'w.off'};
%!      args = {fullfile(folder, names{randi(numel(names))})};
%!  end
%!endfunction

%!function copies = deep_copies(args)
%!  copies = cellfun(@fresh, args, 'UniformOutput', false);
%!endfunction

%!test
%! rand('seed', 42);
%! randn('seed', 42);
%! folder = tempname();
%! mkdir(folder);
%! cleanup = onCleanup(@() confirm_recursive_rmdir(false, 'local') || rmdir(folder, 's'));
%! file = fopen(fullfile(folder, 'm.off'), 'w');
%! fprintf(file, 'OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n');
%! fclose(file);
%! modules = {'pose_fit', 'match_trust', 'point_match', 'surface_warp', 'mesh_decimate', ...
%!            'surface_distance', 'mesh_write', 'mesh_read'};
%! modules = modules(cellfun(@module_present, modules));
%! calls = 0;
%! rejected = 0;
%! for round = 1:400
%!   for mi = 1:numel(modules)
%!     module = modules{mi};
%!     args = valid_arguments(module, folder);
%!     % Mostly one argument replaced, sometimes several, sometimes none.
%!     changes = randi(numel(args), 1, max(0, randi(4) - 2));
%!     for a = changes
%!       args{a} = random_value(args{a});
%!     end
%!     if rand() < 0.05
%!       args(end) = [];
%!     elseif rand() < 0.05
%!       args{end + 1} = 1;
%!     end
%!     outputs = randi(4) - 1;
%!     if rand() < 0.85
%!       outputs = 0;
%!     end
%!     before = deep_copies(args);
%!     calls = calls + 1;
%!     try
%!       results = cell(1, outputs);
%!       [results{:}] = feval(module, args{:});
%!     catch err
%!       rejected = rejected + 1;
%!       ok_identifier = strncmp(err.identifier, [module ':'], numel(module) + 1) || ...
%!                       strncmp(err.identifier, 'MyToolbox:arrayProduct:', 23);
%!       % Octave itself refuses more outputs than a function sets.
%!       ok_identifier = ok_identifier || (outputs > 0 && isempty(err.identifier));
%!       assert(ok_identifier, sprintf('%s call %d: identifier "%s": %s', module, calls, ...
%!                                     err.identifier, err.message));
%!       for a = 1:numel(args)
%!         assert(bits_equal(before{a}, args{a}), ...
%!                sprintf('%s call %d: rejected (%s) but argument %d changed', module, calls, ...
%!                        err.identifier, a));
%!       end
%!     end
%!   end
%! end
%! % The mutations must reach the checks, and valid calls must still get through.
%! assert(rejected > calls / 4 && rejected < calls, sprintf('%d of %d calls rejected', rejected, calls));
