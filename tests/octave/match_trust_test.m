% match_trust called from Octave exactly as a user calls it.

%!shared floating, target, flags, n, outliers, flipped, warning_line
%! n = 400;
%! floating = ellipsoid_points(n);
%! randn('seed', 3);
%! target = floating;
%! target(:, 1:3) = target(:, 1:3) + single(0.03 * randn(n, 3));
%! outliers = 1:10:n;
%! target(outliers, 1) = target(outliers, 1) + 2;
%! flipped = 5:37:n;
%! target(flipped, 4:6) = -target(flipped, 4:6);
%! flags = ones(n, 1, 'single');
%! flags(3:9:n) = 0;
%! warning_line = ['Warning: very low inlier weights due to surface normals. Are you sure one ' ...
%!                 'of the surfaces doesn''t have its vertex normals flipped?'];

%!function w = trust(f, c, fl, kappa, use_normals)
%!  w = zeros(numel(fl), 1, 'single');
%!  match_trust(f, c, fl, w, kappa, use_normals);
%!endfunction

%!function [f, c] = shifted_pairs(offsets)
%!  % Floating points at the origin with normal (0, 0, 1); corresponding points shifted along x, so
%!  % that the residual of pair j is offsets(j)^2.
%!  m = numel(offsets);
%!  f = zeros(m, 6, 'single'); f(:, 6) = 1;
%!  c = f; c(:, 1) = offsets(:);
%!endfunction

%!test
%! % Known weights: all residuals 0 (scale held at 0.1), and flags 1 1 1 0 with residuals
%! % 0.01 0.01 0.01 4: the unflagged far pair stays 0 and does not enter the scale.
%! [f, c] = shifted_pairs(zeros(5, 1));
%! w = trust(f, c, ones(5, 1, 'single'), 3, 1);
%! assert(class(w), 'single');
%! assert(double(w), repmat((1 / (1 + exp(-4.5))) ^ 10, 5, 1), 2e-6);
%! [f, c] = shifted_pairs([0.1 0.1 0.1 2]);
%! w = trust(f, c, single([1; 1; 1; 0]), 3, 1);
%! assert(double(w(1:3)), repmat((1 / (1 + exp(-4))) ^ 10, 3, 1), 2e-6);
%! assert(w(4), single(0));
%! [f, c] = shifted_pairs([20 20 20]);  % scale 20 is clamped to 10
%! w = trust(f, c, ones(3, 1, 'single'), 3, 1);
%! assert(double(w), repmat((1 / (1 + exp(-2.5))) ^ 10, 3, 1), 2e-6);

%!test
%! % Weights lie in [0, 1]; unflagged pairs, gross outliers and flipped normals end near 0.
%! w = trust(floating, target, flags, 3, 1);
%! assert(all(w >= 0 & w <= 1));
%! assert(all(w(flags == 0) == 0));
%! assert(all(w(outliers) < 1e-6) && all(w(flipped) < 1e-6));
%! good = setdiff(find(flags), [outliers flipped]);
%! assert(median(w(good)) > 0.5);

%!test
%! % Arguments 1 to 3 are bit-for-bit unchanged, argument 4's contents on entry do not matter, and
%! % flags and weights may be rows as well as columns.
%! f = fresh(floating); c = fresh(target); fl = fresh(flags);
%! w1 = zeros(n, 1, 'single');
%! w2 = fresh(single(NaN(n, 1)));
%! w3 = fresh(single(1:n)');
%! match_trust(f, c, fl, w1, 3, 1);
%! match_trust(f, c, fl, w2, 3, 1);
%! match_trust(f, c, fl, w3, 3, 1);
%! expect_unchanged({floating, target, flags}, {f, c, fl});
%! assert(isequal(w1, w2, w3));
%! w4 = zeros(1, n, 'single');
%! match_trust(f, c, fl', w4, 3, 1);
%! assert(isequal(w4', w1));

%!test
%! % Argument 6 is rounded to single before the test: 1e-50 is off like 0; 1, -1, NaN are on.
%! off = trust(floating, target, flags, 3, 0);
%! on = trust(floating, target, flags, 3, 1);
%! assert(~isequal(on, off));
%! assert(all(on <= off));
%! for value = {0, -0, 1e-50, -1e-50, false, int8(0), single(0)}
%!   assert(isequal(trust(floating, target, flags, 3, value{1}), off), class(value{1}));
%! end
%! for value = {1, -1, NaN, 0.5, 1e-30, true, int8(2), single(Inf)}
%!   assert(isequal(trust(floating, target, flags, 3, value{1}), on), class(value{1}));
%! end

%!test
%! % Argument 5 is taken in single precision, whatever its class.
%! w = trust(floating, target, flags, 3, 1);
%! for value = {single(3), int32(3), uint8(3), 3 + 1e-12}
%!   assert(isequal(trust(floating, target, flags, value{1}, 1), w), class(value{1}));
%! end
%! assert(~isequal(trust(floating, target, flags, 2, 1), w));

%!test
%! % The flipped-normals warning is one line on standard output, written only when argument 6 is
%! % on and the normals disagree on average, and never for N = 0. The call still writes the weights.
%! code = [
%!   "f = zeros(4, 6, 'single'); f(:, 6) = 1;\n" ...
%!   "c = f; c(1:3, 6) = -1;\n" ...
%!   "values = {1, -1, NaN, 0, 1e-50};\n" ...
%!   "for i = 1:numel(values)\n" ...
%!   "  printf('call %d\\n', i); fflush(stdout);\n" ...
%!   "  w = zeros(4, 1, 'single');\n" ...
%!   "  match_trust(f, c, ones(4, 1, 'single'), w, 3, values{i});\n" ...
%!   "  printf('weights %d %d\\n', i, all(isfinite(w)) && w(4) > 0.5); fflush(stdout);\n" ...
%!   "end\n" ...
%!   "e = zeros(0, 6, 'single'); w = zeros(0, 1, 'single');\n" ...
%!   "printf('empty\\n'); fflush(stdout);\n" ...
%!   "match_trust(e, e, w, w, 3, 1);\n" ...
%!   "printf('done\\n'); fflush(stdout);\n"];
%! output = child_stdout('match_trust', code);
%! expected = '';
%! warns = [true true true false false];
%! for i = 1:5
%!   expected = [expected sprintf('call %d\n', i)];
%!   if warns(i)
%!     expected = [expected warning_line "\n"];
%!   end
%!   expected = [expected sprintf('weights %d 1\n', i)];
%! end
%! expected = [expected "empty\ndone\n"];
%! assert(output, expected);

%!test
%! % Swapping floating and corresponding gives the same weights.
%! assert(isequal(trust(floating, target, flags, 3, 1), trust(target, floating, flags, 3, 1)));

%!test
%! % Every flag 0 gives weights 0, not NaN; so does every pair out of reach of the scale, and a far
%! % pair among near ones under a large kappa (both densities below the single range) gets 0.
%! assert(isequal(trust(floating, target, zeros(n, 1, 'single'), 3, 1), zeros(n, 1, 'single')));
%! [f, c] = shifted_pairs([1000 2000 1500]);
%! assert(isequal(trust(f, c, ones(3, 1, 'single'), 3, 1), zeros(3, 1, 'single')));
%! [f, c] = shifted_pairs([0.1 0.2 0.1 0.3 0.2 1000]);
%! w = trust(f, c, ones(6, 1, 'single'), 20, 1);
%! assert(w, single([1; 1; 1; 1; 1; 0]));

%!test
%! % N = 0: the call completes and the empty weights stay empty.
%! e = zeros(0, 6, 'single'); w = zeros(0, 1, 'single');
%! match_trust(e, e, zeros(0, 1, 'single'), w, 3, 1);
%! assert(size(w), [0 1]);

%!test
%! % Count errors: the output count is checked first, and nothing is written.
%! w = fresh(single(magic(20)(:, 1)));
%! f = floating(1:20, :); c = target(1:20, :); fl = flags(1:20);
%! expect_error(@() match_trust(f, c, fl, w, 3), 'MyToolbox:arrayProduct:nrhs', 'match_trust: 6 inputs required.');
%! expect_error(@() match_trust(f, c, fl, w, 3, 1, 1), 'MyToolbox:arrayProduct:nrhs', 'match_trust: 6 inputs required.');
%! expect_error(@() match_trust(), 'MyToolbox:arrayProduct:nrhs', 'match_trust: 6 inputs required.');
%! try
%!   x = match_trust(f, c, fl, w, 3, 1);
%!   error('no error raised');
%! catch err
%!   assert(err.identifier, 'MyToolbox:arrayProduct:nlhs');
%!   assert(err.message, 'match_trust: Zero LHS output required.');
%! end
%! try
%!   [x, y] = match_trust(f);  % both counts wrong: the output count is reported
%!   error('no error raised');
%! catch err
%!   assert(err.identifier, 'MyToolbox:arrayProduct:nlhs');
%!   assert(err.message, 'match_trust: Zero LHS output required.');
%! end
%! expect_unchanged({single(magic(20)(:, 1))}, {w});

%!test
%! % Every rejected argument class or shape: a clear identifier, every array bit-for-bit unchanged.
%! m = 20;
%! good = {floating(1:m, :), target(1:m, :), flags(1:m), zeros(m, 1, 'single'), 3, 1};
%! bad = {
%!   1, double(floating(1:m, :)), 'match_trust:argumentType', 'Argument 1 (floating features) must be an N x 6 single matrix; got a 20 x 6 double matrix.'
%!   1, floating(1:m, 1:3), 'match_trust:argumentSize', 'Argument 1 (floating features) must be an N x 6 single matrix; got a 20 x 3 single matrix.'
%!   1, floating(1:m, :)', 'match_trust:argumentSize', 'got a 6 x 20 single matrix'
%!   1, complex(floating(1:m, :)), 'match_trust:argumentType', 'complex single'
%!   1, {floating(1:m, :)}, 'match_trust:argumentType', 'cell array'
%!   1, zeros(m, 6, 2, 'single'), 'match_trust:argumentSize', 'got a 20 x 6 x 2 single array'
%!   2, target(1:m-1, :), 'match_trust:argumentSize', 'Argument 2 (corresponding features) must be a 20 x 6 single matrix; got a 19 x 6 single matrix.'
%!   2, target(1:m, 1:5), 'match_trust:argumentSize', 'got a 20 x 5 single matrix'
%!   2, sparse(double(target(1:m, :))), 'match_trust:argumentType', 'sparse double'
%!   2, int32(target(1:m, :)), 'match_trust:argumentType', 'int32'
%!   3, flags(1:m-1), 'match_trust:argumentSize', 'Argument 3 (flags) must be a 20-element single vector (20 x 1 or 1 x 20); got a 19 x 1 single matrix.'
%!   3, true(m, 1), 'match_trust:argumentType', 'logical'
%!   3, ones(m, 1), 'match_trust:argumentType', 'double'
%!   3, ones(m, 2, 'single'), 'match_trust:argumentSize', 'got a 20 x 2 single matrix'
%!   4, zeros(m, 1), 'match_trust:argumentType', 'Argument 4 (weights) must be a 20-element single vector (20 x 1 or 1 x 20); got a 20 x 1 double matrix.'
%!   4, zeros(m + 1, 1, 'single'), 'match_trust:argumentSize', 'got a 21 x 1 single matrix'
%!   4, zeros(0, 0, 'single'), 'match_trust:argumentSize', 'got a 0 x 0 single matrix'
%!   4, zeros(m, 1, 2, 'single'), 'match_trust:argumentSize', 'got a 20 x 1 x 2 single array'
%!   4, 'w', 'match_trust:argumentType', 'char'
%!   5, [3 3], 'match_trust:argumentSize', 'Argument 5 (kappa) must be a real numeric or logical scalar; got a 1 x 2 double matrix.'
%!   5, [], 'match_trust:argumentSize', 'got a 0 x 0 double matrix'
%!   5, 'k', 'match_trust:argumentType', 'char'
%!   5, 3i, 'match_trust:argumentType', 'complex'
%!   5, {3}, 'match_trust:argumentType', 'cell'
%!   6, [1 0], 'match_trust:argumentSize', 'Argument 6 (use_normals) must be a real numeric or logical scalar; got a 1 x 2 double matrix.'
%!   6, struct('on', 1), 'match_trust:argumentType', 'struct'
%!   6, 1i, 'match_trust:argumentType', 'complex'
%! };
%! for row = 1:rows(bad)
%!   args = cellfun(@fresh, good, 'UniformOutput', false);
%!   args{bad{row, 1}} = bad{row, 2};
%!   before = cellfun(@fresh, args, 'UniformOutput', false);
%!   expect_error(@() match_trust(args{:}), bad{row, 3}, bad{row, 4});
%!   expect_unchanged(before, args);
%! end

%!test
%! % NaN or Inf in any feature of either set, or in the flags, is rejected; nothing is written.
%! m = 30;
%! cases = {1, 4, 1, NaN; 1, 9, 3, Inf; 1, 2, 6, -Inf; 2, 7, 2, NaN; 2, 1, 5, Inf; 3, 5, 1, NaN; 3, 30, 1, -Inf};
%! for row = 1:rows(cases)
%!   args = {fresh(floating(1:m, :)), fresh(target(1:m, :)), fresh(flags(1:m)), fresh(single(2 * ones(m, 1))), 3, 1};
%!   args{cases{row, 1}}(cases{row, 2}, cases{row, 3}) = cases{row, 4};
%!   before = cellfun(@fresh, args, 'UniformOutput', false);
%!   expect_error(@() match_trust(args{:}), 'match_trust:nonFinite', ...
%!                sprintf('Argument %d', cases{row, 1}));
%!   expect_error(@() match_trust(args{:}), 'match_trust:nonFinite', ...
%!                sprintf('element (%d, %d)', cases{row, 2}, cases{row, 3}));
%!   expect_unchanged(before, args);
%! end

%!test
%! % Octave survives a long run of rejected calls and still computes afterwards.
%! for i = 1:200
%!   try, match_trust(1, 2, 3, 4, 5, 6); catch, end
%!   try, match_trust(floating, target, flags, zeros(n, 1), 3, 1); catch, end
%!   try, x = match_trust(floating, target, flags, zeros(n, 1, 'single'), 3, 1); catch, end
%! end
%! [f, c] = shifted_pairs(zeros(5, 1));
%! w = trust(f, c, ones(5, 1, 'single'), 3, 1);
%! assert(double(w), repmat((1 / (1 + exp(-4.5))) ^ 10, 5, 1), 2e-6);

%!test
%! % Bit for bit the same weights on 1, 2, 3, 7 threads and on all cores, on enough pairs to split.
%! m = 40000;
%! f = ellipsoid_points(m, 5);
%! c = f; c(:, 1:3) = c(:, 1:3) + single(0.05 * randn(m, 3));
%! fl = single(rand(m, 1) > 0.2);
%! results = {};
%! for threads = [1 2 3 7 0]
%!   w = zeros(m, 1, 'single');
%!   % The anonymous function shares w's buffer, which the module writes.
%!   call_with_threads(threads, @() match_trust(f, c, fl, w, 3, 1));
%!   results{end + 1} = w;
%! end
%! for i = 2:numel(results)
%!   assert(isequal(results{i}, results{1}));
%! end
%! assert(max(results{1}) > 0.5);
