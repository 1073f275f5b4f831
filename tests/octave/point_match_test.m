% point_match called from Octave exactly as a user calls it.

%!shared floating, target, fflags, tflags, nf, nt
%! nf = 300; nt = 500;
%! floating = ellipsoid_points(nf, 3);
%! floating(:, 1:3) = floating(:, 1:3) * 1.03;
%! target = ellipsoid_points(nt, 4);
%! fflags = single(mod(1:nf, 4) ~= 0)';
%! tflags = single(mod(1:nt, 5) ~= 0)';

%!function [features, flags] = call_point_match(floating, target, fflags, tflags, varargin)
%! features = zeros(rows(floating), 6, 'single');
%! flags = zeros(rows(floating), 1, 'single');
%! point_match(floating, target, fflags, tflags, features, flags, varargin{:});
%!endfunction

%!function a = raw_affinity(from, to, k)
%! % Affinities of every row of `from` towards its k nearest rows of `to`, by brute force.
%! a = zeros(rows(from), rows(to));
%! for i = 1:rows(from)
%!   d = sum((double(to) - double(from(i, :))) .^ 2, 2);
%!   [ds, order] = sort(d);
%!   for j = 1:k
%!     t = order(j);
%!     c = double(from(i, 4:6)) * double(to(t, 4:6))';
%!     a(i, t) = max(1e-4, (0.5 * c + 0.5) / max(1e-6, ds(j)));
%!   end
%! end
%!endfunction

%!function a = by_rows(a)
%! a = a ./ sum(a, 2);
%!endfunction

%!test
%! % One-way: affinity-weighted averages of the k nearest target rows, and the masked flags.
%! for k = [1 3 5]
%!   [features, flags] = call_point_match(floating, target, fflags, tflags, 0, k, 0.5, 0);
%!   a = by_rows(raw_affinity(floating, target, k));
%!   assert(double(features), a * double(target), 1e-5);
%!   assert(flags, single((a * double(tflags) > 0.5) .* double(fflags)));
%! end

%!test
%! % Symmetric: the pull affinities of the target points, transposed, are fused in.
%! k = 3; theta = 0.6;
%! for before = [0 1]
%!   [features, flags] = call_point_match(floating, target, fflags, tflags, 1, k, theta, before);
%!   push = raw_affinity(floating, target, k);
%!   pull = raw_affinity(target, floating, k);
%!   pulled = (by_rows(pull) * double(fflags) > theta) .* double(tflags);
%!   if before
%!     push = by_rows(push); pull = by_rows(pull);
%!   end
%!   a = by_rows(push + pull');
%!   assert(double(features), a * double(target), 1e-5);
%!   gate = a * double(tflags) > theta;
%!   assert(flags, single(gate .* double(fflags) .* (a * pulled) > theta));
%! end

%!test
%! % Arguments 5 and 6 are overwritten whatever they held; arguments 1 to 4 are never changed.
%! for symmetric = [0 1]
%!   f = fresh(floating); t = fresh(target); ff = fresh(fflags); tf = fresh(tflags);
%!   c1 = zeros(nf, 6, 'single'); g1 = zeros(nf, 1, 'single');
%!   c2 = NaN(nf, 6, 'single'); g2 = single(-7 * ones(nf, 1));
%!   point_match(f, t, ff, tf, c1, g1, symmetric, 3, 0.5, 1);
%!   point_match(f, t, ff, tf, c2, g2, symmetric, 3, 0.5, 1);
%!   expect_unchanged({c1, g1}, {c2, g2});
%!   expect_unchanged({floating, target, fflags, tflags}, {f, t, ff, tf});
%! end

%!test
%! % Argument 7: 0 is one-way, where argument 10 has no effect; any other value, NaN and logical
%! % true included, is symmetric.
%! [one_way, one_way_flags] = call_point_match(floating, target, fflags, tflags, 0, 3, 0.5, 0);
%! [also_one_way, also_flags] = call_point_match(floating, target, fflags, tflags, 0, 3, 0.5, 1);
%! expect_unchanged({one_way, one_way_flags}, {also_one_way, also_flags});
%! [sym, sym_flags] = call_point_match(floating, target, fflags, tflags, 1, 3, 0.5, 0);
%! assert(~isequal(sym, one_way));
%! for symmetric = {-1, 0.5, NaN, true, int8(2), single(1e-30)}
%!   [other, other_flags] = call_point_match(floating, target, fflags, tflags, symmetric{1}, 3, 0.5, 0);
%!   expect_unchanged({sym, sym_flags}, {other, other_flags});
%! end
%! [zero, zero_flags] = call_point_match(floating, target, fflags, tflags, -0, 3, 0.5, 0);
%! expect_unchanged({one_way, one_way_flags}, {zero, zero_flags});

%!test
%! % k is truncated (3.9 searches 3 neighbours); the threshold is rounded to single precision.
%! [three, three_flags] = call_point_match(floating, target, fflags, tflags, 0, 3, 0.5, 0);
%! [trunc, trunc_flags] = call_point_match(floating, target, fflags, tflags, 0, 3.9, 0.5, 0);
%! expect_unchanged({three, three_flags}, {trunc, trunc_flags});
%! [four, four_flags] = call_point_match(floating, target, fflags, tflags, 0, int32(4), 0.5, 0);
%! assert(~isequal(three, four));
%! [a, a_flags] = call_point_match(floating, target, fflags, tflags, 0, 3, 0.99, 0);
%! [b, b_flags] = call_point_match(floating, target, fflags, tflags, 0, 3, single(0.99), 0);
%! expect_unchanged({a, a_flags}, {b, b_flags});

%!test
%! % Flag vectors may be rows as well as columns.
%! [c1, g1] = call_point_match(floating, target, fflags, tflags, 1, 3, 0.5, 0);
%! c2 = zeros(nf, 6, 'single'); g2 = zeros(1, nf, 'single');
%! point_match(floating, target, fflags', tflags', c2, g2, 1, 3, 0.5, 0);
%! expect_unchanged({c1, g1}, {c2, g2'});

%!test
%! % No floating points in one-way mode: nothing to do, nothing written, no error.
%! c = zeros(0, 6, 'single'); g = zeros(0, 1, 'single');
%! point_match(zeros(0, 6, 'single'), target, zeros(0, 1, 'single'), tflags, c, g, 0, 3, 0.5, 0);
%! assert(size(c), [0 6]);

%!test
%! % Count errors: the output count is checked first, with this module's own messages.
%! c = zeros(nf, 6, 'single'); g = zeros(nf, 1, 'single');
%! args = {floating, target, fflags, tflags, c, g, 0, 3, 0.5, 0};
%! for n = [0 1 9 11]
%!   more = [args, {0}];
%!   expect_error(@() point_match(more{1:n}), 'MyToolbox:arrayProduct:nrhs', ...
%!                'point_match: 10 right-hand-side inputs required.');
%! end
%! try
%!   x = point_match(args{:});
%!   error('no error raised');
%! catch err
%!   assert(err.identifier, 'MyToolbox:arrayProduct:nlhs');
%!   assert(err.message, 'point_match: Zero left-hand-side outputs required.');
%! end
%! try
%!   [x, y] = point_match(args{1:3});  % both counts wrong: the output count is reported
%!   error('no error raised');
%! catch err
%!   assert(err.identifier, 'MyToolbox:arrayProduct:nlhs');
%! end
%! expect_unchanged({zeros(nf, 6, 'single'), zeros(nf, 1, 'single')}, {c, g});

%!test
%! % Every rejected argument: a clear identifier and message, every array bit-for-bit unchanged.
%! n = 20; m = 30;
%! good = {floating(1:n, :), target(1:m, :), fflags(1:n), tflags(1:m), ...
%!         single(magic(n)(:, 1:6)), single(1:n)', 0, 3, 0.5, 0};
%! bad = {
%!   1, double(floating(1:n, :)), 'point_match:argumentType', 'Argument 1 (floating features) must be an N x 6 single matrix; got a 20 x 6 double matrix.'
%!   1, floating(1:n, 1:5), 'point_match:argumentSize', 'got a 20 x 5 single matrix'
%!   1, complex(floating(1:n, :)), 'point_match:argumentType', 'complex single'
%!   1, {floating(1:n, :)}, 'point_match:argumentType', 'cell array'
%!   2, target(1:m, :)', 'point_match:argumentSize', 'Argument 2 (target features) must be an N x 6 single matrix; got a 6 x 30 single matrix.'
%!   2, int32(target(1:m, :)), 'point_match:argumentType', 'int32'
%!   2, sparse(double(target(1:m, :))), 'point_match:argumentType', 'sparse double'
%!   3, fflags(1:n-1), 'point_match:argumentSize', 'Argument 3 (floating flags) must be a 20-element single vector'
%!   3, true(n, 1), 'point_match:argumentType', 'logical'
%!   3, ones(n, 2, 'single'), 'point_match:argumentSize', 'got a 20 x 2 single matrix'
%!   4, tflags(1:n), 'point_match:argumentSize', 'Argument 4 (target flags) must be a 30-element single vector'
%!   4, double(tflags(1:m)), 'point_match:argumentType', 'double'
%!   5, zeros(n + 1, 6, 'single'), 'point_match:argumentSize', 'Argument 5 (corresponding features) must be a 20 x 6 single matrix; got a 21 x 6 single matrix.'
%!   5, zeros(n, 6), 'point_match:argumentType', 'got a 20 x 6 double matrix'
%!   6, zeros(m, 1, 'single'), 'point_match:argumentSize', 'Argument 6 (corresponding flags) must be a 20-element single vector'
%!   6, 'abc', 'point_match:argumentType', 'char'
%!   7, [0 0], 'point_match:argumentSize', 'Argument 7 (symmetric) must be a real numeric or logical scalar'
%!   7, 'n', 'point_match:argumentType', 'char'
%!   8, 0, 'point_match:neighbourCount', 'Argument 8 (neighbour count k) must lie between 1 and the number of target points (30); got 0.'
%!   8, 0.9, 'point_match:neighbourCount', 'got 0.'
%!   8, 31, 'point_match:neighbourCount', 'target points (30); got 31.'
%!   8, -1, 'point_match:count', 'Argument 8 (neighbour count k) must be a finite number of 0 or more; got -1.'
%!   8, NaN, 'point_match:count', 'got nan'
%!   8, Inf, 'point_match:count', 'got inf'
%!   8, [], 'point_match:argumentSize', 'got a 0 x 0 double matrix'
%!   8, {3}, 'point_match:argumentType', 'cell'
%!   9, 1i, 'point_match:argumentType', 'Argument 9 (flag threshold) must be a real numeric or logical scalar'
%!   9, [0.5 0.5], 'point_match:argumentSize', 'got a 1 x 2 double matrix'
%!   10, struct('a', 1), 'point_match:argumentType', 'Argument 10 (normalise before fusion)'
%! };
%! for row = 1:rows(bad)
%!   args = cellfun(@fresh, good, 'UniformOutput', false);
%!   args{bad{row, 1}} = bad{row, 2};
%!   before = cellfun(@fresh, args, 'UniformOutput', false);
%!   expect_error(@() point_match(args{:}), bad{row, 3}, bad{row, 4});
%!   expect_unchanged(before, args);
%! end

%!test
%! % Symmetric mode also needs k <= N_f.
%! args = {floating(1:10, :), target(1:30, :), fflags(1:10), tflags(1:30), ...
%!         zeros(10, 6, 'single'), zeros(10, 1, 'single'), 1, 11, 0.5, 0};
%! before = cellfun(@fresh, args, 'UniformOutput', false);
%! expect_error(@() point_match(args{:}), 'point_match:neighbourCount', ...
%!              'between 1 and the number of floating points (10); got 11.');
%! expect_unchanged(before, args);
%! args{7} = 0;  % one-way: 11 of 30 target points is fine
%! point_match(args{:});
%! assert(all(isfinite(args{5}(:))));

%!test
%! % NaN or Inf in any feature column of arguments 1 and 2 or in the flags 3 and 4 is rejected.
%! cases = {1, 2, 1, NaN; 1, 5, 6, Inf; 2, 9, 2, -Inf; 2, 1, 4, NaN; 3, 4, 1, NaN; 4, 30, 1, Inf};
%! n = 20; m = 30;
%! for symmetric = [0 1]
%!   for row = 1:rows(cases)
%!     args = {fresh(floating(1:n, :)), fresh(target(1:m, :)), fresh(fflags(1:n)), ...
%!             fresh(tflags(1:m)), zeros(n, 6, 'single'), ones(n, 1, 'single'), symmetric, 3, 0.5, 0};
%!     args{cases{row, 1}}(cases{row, 2}, cases{row, 3}) = cases{row, 4};
%!     before = cellfun(@fresh, args, 'UniformOutput', false);
%!     expect_error(@() point_match(args{:}), 'point_match:nonFinite', ...
%!                  sprintf('Argument %d', cases{row, 1}));
%!     expect_unchanged(before, args);
%!   end
%! end

%!test
%! % A threshold of 1 or more warns on the standard error stream, once one-way and twice
%! % symmetric, and the results are still written. The stream is read from a child Octave.
%! octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
%! mex_dir = fileparts(which('point_match'));
%! script = [tempname() '.m'];
%! unwind_protect
%!   for symmetric = [0 1]
%!     for theta = [0.99 1 2]
%!       fid = fopen(script, 'w');
%!       fprintf(fid, 'addpath(''%s'');\n', mex_dir);
%!       fprintf(fid, 'rand(''seed'', 1); p = randn(200, 3); p = p ./ sqrt(sum(p .^ 2, 2));\n');
%!       fprintf(fid, 'f = single([p p]); t = single([1.1 * p p]); c = zeros(200, 6, ''single'');\n');
%!       fprintf(fid, 'g = zeros(200, 1, ''single''); e = ones(200, 1, ''single'');\n');
%!       fprintf(fid, 'point_match(f, t, e, e, c, g, %d, 3, %g, 0);\n', symmetric, theta);
%!       fprintf(fid, 'printf(''written %%d\\n'', all(isfinite(c(:))) && all(any(c ~= 0, 2)));\n');
%!       fclose(fid);
%!       [status, out] = system(sprintf('"%s" --no-gui --norc --no-history --quiet "%s" 2>&1', ...
%!                                      octave, script));
%!       assert(status, 0);
%!       assert(~isempty(strfind(out, 'written 1')), out);
%!       line = sprintf('corresponding flag threshold equals %g but has to be between 0.0 and 1.0!', theta);
%!       expected = (theta >= 1) * (1 + symmetric);
%!       assert(numel(strfind(out, line)), expected, out);
%!       assert(numel(strfind(out, 'corresponding flag threshold')), expected, out);
%!     end
%!   end
%! unwind_protect_cleanup
%!   if exist(script, 'file')
%!     delete(script);
%!   end
%! end_unwind_protect

%!test
%! % Octave survives a long run of rejected calls and still computes afterwards.
%! c = zeros(nf, 6, 'single'); g = zeros(nf, 1, 'single');
%! for i = 1:100
%!   try, point_match(1, 2, 3, 4, 5, 6, 7, 8, 9, 10); catch, end
%!   try, point_match(floating, target, fflags, tflags, c, g, 1, 0, 0.5, 0); catch, end
%!   try, point_match(floating, target, fflags, tflags, c, g, 1, NaN, 0.5, 0); catch, end
%!   try, x = point_match(floating); catch, end
%! end
%! [features, flags] = call_point_match(floating, target, fflags, tflags, 1, 3, 0.5, 0);
%! assert(all(isfinite(features(:))) && any(flags));

%!test
%! % Calls in a row, on other sizes and modes, give what each gives on a freshly loaded module (the
%! % module keeps its trees and lists from the call before; clearing it lets them go).
%! calls = {{floating, target, fflags, tflags, 1, 3, 0.5, 1}, ...
%!          {target, floating, tflags, fflags, 0, 4, 0.5, 0}, ...
%!          {floating(1:50, :), target, fflags(1:50), tflags, 1, 8, 0.6, 1}, ...
%!          {floating, target, fflags, tflags, 1, 3, 0.5, 1}};
%! kept = cell(size(calls));
%! for c = 1:numel(calls)
%!   [features, flags] = call_point_match(calls{c}{:});
%!   kept{c} = {features, flags};
%! end
%! for c = 1:numel(calls)
%!   clear point_match
%!   [features, flags] = call_point_match(calls{c}{:});
%!   assert(isequal({features, flags}, kept{c}), sprintf('call %d', c));
%! end
