% pose_fit called from Octave exactly as a user calls it.

%!shared floating, target, weights, r0, s0, t0
%! floating = ellipsoid_points(3000);
%! r0 = rotation_matrix(0.9, [1 -2 0.5]);
%! s0 = 1.6;
%! t0 = [12; -3; 7];
%! target = floating;
%! target(:, 1:3) = single((s0 * r0 * double(floating(:, 1:3))' + t0)');
%! target(:, 4:6) = single((r0 * double(floating(:, 4:6))')');
%! weights = ones(3000, 1, 'single');

%!test
%! % A known similarity is recovered to single-precision accuracy.
%! f = fresh(floating); t = zeros(4, 'single');
%! pose_fit(f, target, weights, t, 1);
%! assert(double(t(1:3, 1:3)), s0 * r0, 1e-5);
%! assert(double(t(1:3, 4)), t0, 1e-4);
%! assert(t(4, :), single([0 0 0 1]));
%! assert(max(abs(f(:) - target(:))) < 1e-4 * 12);

%!test
%! % Without scaling the linear part is a pure rotation: scale exactly 1.
%! f = fresh(floating); t = zeros(4, 'single');
%! pose_fit(f, target, weights, t, 0);
%! linear = double(t(1:3, 1:3));
%! assert(linear' * linear, eye(3), 1e-5);
%! assert(det(linear), 1, 1e-5);

%!test
%! % Normals are rotated only: unit length kept, neither scale nor shift reaches them.
%! f = fresh(floating); t = zeros(4, 'single');
%! pose_fit(f, target, weights, t, 1);
%! assert(sqrt(sum(double(f(:, 4:6)) .^ 2, 2)), ones(3000, 1), 1e-5);
%! assert(f(:, 4:6), target(:, 4:6), 1e-5);

%!test
%! % Any non-zero scaling value (NaN and logical true included) switches the scale estimate on.
%! for scaling = {1, -1, 0.5, NaN, true, int8(3)}
%!   f = fresh(floating); t = zeros(4, 'single');
%!   pose_fit(f, target, weights, t, scaling{1});
%!   assert(norm(double(t(1:3, 1))), s0, 1e-4);
%! end

%!test
%! % The initial contents of argument 4 do not matter, and arguments 2 and 3 are never changed.
%! f1 = fresh(floating); t1 = zeros(4, 'single');
%! f2 = fresh(floating); t2 = single(magic(4)) * NaN;
%! c = fresh(target); w = fresh(weights);
%! pose_fit(f1, c, w, t1, 1);
%! pose_fit(f2, c, w, t2, 1);
%! assert(isequal(f1, f2) && isequal(t1, t2));
%! expect_unchanged({target, weights}, {c, w});

%!test
%! % N = 0 still writes the 4 x 4 result (the identity: there is nothing to fit).
%! f = zeros(0, 6, 'single'); t = fresh(single(magic(4)));
%! pose_fit(f, zeros(0, 6, 'single'), zeros(0, 1, 'single'), t, 1);
%! assert(t, eye(4, 'single'));
%! assert(size(f), [0 6]);

%!test
%! % Weight vectors may be rows as well as columns.
%! f1 = fresh(floating); t1 = zeros(4, 'single');
%! f2 = fresh(floating); t2 = zeros(4, 'single');
%! pose_fit(f1, target, weights, t1, 1);
%! pose_fit(f2, target, weights', t2, 1);
%! assert(isequal(f1, f2) && isequal(t1, t2));

%!test
%! % Count errors: the output count is checked first, and nothing is written.
%! f = fresh(floating); t = fresh(single(magic(4)));
%! expect_error(@() pose_fit(f, target, weights, t), 'MyToolbox:arrayProduct:nrhs', '5 inputs required.');
%! expect_error(@() pose_fit(f, target, weights, t, 1, 1), 'MyToolbox:arrayProduct:nrhs', '5 inputs required.');
%! expect_error(@() pose_fit(), 'MyToolbox:arrayProduct:nrhs', '5 inputs required.');
%! try
%!   x = pose_fit(f, target, weights, t, 1);
%!   error('no error raised');
%! catch err
%!   assert(err.identifier, 'MyToolbox:arrayProduct:nlhs');
%!   assert(err.message, 'pose_fit: Zero LHS output required.');
%! end
%! try
%!   x = pose_fit(f, target);  % both counts wrong: the output count is reported
%!   error('no error raised');
%! catch err
%!   assert(err.identifier, 'MyToolbox:arrayProduct:nlhs');
%! end
%! expect_unchanged({floating, single(magic(4))}, {f, t});

%!test
%! % Every rejected argument class or shape: a clear identifier, every array bit-for-bit unchanged.
%! n = 20;
%! good = {floating(1:n, :), target(1:n, :), weights(1:n), zeros(4, 'single'), 1};
%! bad = {
%!   1, double(floating(1:n, :)), 'pose_fit:argumentType', 'Argument 1 (floating features) must be an N x 6 single matrix; got a 20 x 6 double matrix.'
%!   1, floating(1:n, 1:3), 'pose_fit:argumentSize', 'Argument 1 (floating features)'
%!   1, floating(1:n, :)', 'pose_fit:argumentSize', 'got a 6 x 20 single matrix'
%!   1, complex(floating(1:n, :)), 'pose_fit:argumentType', 'complex single'
%!   1, int32(floating(1:n, :)), 'pose_fit:argumentType', 'int32'
%!   1, {floating(1:n, :)}, 'pose_fit:argumentType', 'cell array'
%!   1, 'abc', 'pose_fit:argumentType', 'char'
%!   2, target(1:n-1, :), 'pose_fit:argumentSize', 'Argument 2 (corresponding features) must be a 20 x 6 single matrix; got a 19 x 6 single matrix.'
%!   2, sparse(double(target(1:n, :))), 'pose_fit:argumentType', 'sparse double'
%!   2, struct('a', 1), 'pose_fit:argumentType', 'struct'
%!   3, weights(1:n-1), 'pose_fit:argumentSize', 'Argument 3 (weights) must be a 20-element single vector'
%!   3, ones(n, 2, 'single'), 'pose_fit:argumentSize', 'got a 20 x 2 single matrix'
%!   3, ones(n, 1), 'pose_fit:argumentType', 'double'
%!   3, true(n, 1), 'pose_fit:argumentType', 'logical'
%!   4, zeros(4), 'pose_fit:argumentType', 'Argument 4 (transformation) must be a 4 x 4 single matrix'
%!   4, zeros(3, 4, 'single'), 'pose_fit:argumentSize', 'got a 3 x 4 single matrix'
%!   4, zeros(16, 1, 'single'), 'pose_fit:argumentSize', 'got a 16 x 1 single matrix'
%!   5, [1 1], 'pose_fit:argumentSize', 'Argument 5 (scaling) must be a real numeric or logical scalar'
%!   5, 'y', 'pose_fit:argumentType', 'char'
%!   5, {1}, 'pose_fit:argumentType', 'cell'
%!   5, 1i, 'pose_fit:argumentType', 'complex'
%!   5, [], 'pose_fit:argumentSize', 'got a 0 x 0 double matrix'
%! };
%! for row = 1:rows(bad)
%!   args = cellfun(@fresh, good, 'UniformOutput', false);
%!   args{bad{row, 1}} = bad{row, 2};
%!   before = cellfun(@fresh, args, 'UniformOutput', false);
%!   expect_error(@() pose_fit(args{:}), bad{row, 3}, bad{row, 4});
%!   expect_unchanged(before, args);
%! end

%!test
%! % Non-finite positions or weights are rejected; corresponding normals stay free.
%! n = 30;
%! cases = {1, 4, 2; 2, 7, 3; 3, 5, 1};
%! for row = 1:rows(cases)
%!   args = {fresh(floating(1:n, :)), fresh(target(1:n, :)), fresh(weights(1:n)), zeros(4, 'single'), 1};
%!   args{cases{row, 1}}(cases{row, 2}, cases{row, 3}) = NaN;
%!   before = cellfun(@fresh, args, 'UniformOutput', false);
%!   expect_error(@() pose_fit(args{:}), 'pose_fit:nonFinite', sprintf('Argument %d', cases{row, 1}));
%!   expect_unchanged(before, args);
%! end
%! c = fresh(target(1:n, :)); c(:, 4:6) = NaN;
%! f = fresh(floating(1:n, :)); t = zeros(4, 'single');
%! pose_fit(f, c, weights(1:n), t, 0);
%! assert(all(isfinite(t(:))) && all(isfinite(f(:))));

%!test
%! % Six rows: the warning line, the features left unchanged and the identity reported.
%! f = fresh(floating(1:6, :)); t = zeros(4, 'single');
%! pose_fit(f, target(1:6, :), weights(1:6), t, 1);
%! assert(isequal(f, floating(1:6, :)));
%! assert(t, eye(4, 'single'));

%!test
%! % Octave survives a long run of rejected calls and still computes afterwards.
%! for i = 1:200
%!   try, pose_fit(1, 2, 3, 4, 5); catch, end
%!   try, pose_fit(floating, target, weights, zeros(4), 1); catch, end
%! end
%! f = fresh(floating); t = zeros(4, 'single');
%! pose_fit(f, target, weights, t, 1);
%! assert(double(t(1:3, 4)), t0, 1e-4);

%!test
%! % The same case moved 10^3 and 10^5 bounding-box diagonals from the origin (world coordinates)
%! % gives the fit at the origin, up to the rounding of the shifted coordinates; never reflected.
%! diagonal = 2 * sqrt(14);
%! direction = [0.8 -0.5 0.33] / norm([0.8 -0.5 0.33]);
%! f0 = fresh(floating); t_origin = zeros(4, 'single');
%! pose_fit(f0, target, weights, t_origin, 1);
%! for row = {1e3, 2e-4; 1e5, 5e-3}'
%!   [diagonals, tolerance] = row{:};
%!   offset = single(diagonals * diagonal * direction);
%!   f = fresh(floating); f(:, 1:3) += offset;
%!   c = fresh(target); c(:, 1:3) += offset;
%!   t = zeros(4, 'single');
%!   pose_fit(f, c, weights, t, 1);
%!   linear = double(t(1:3, 1:3));
%!   assert(linear, double(t_origin(1:3, 1:3)), tolerance);
%!   assert(det(linear) > 0);
%!   assert(nthroot(det(linear), 3), s0, 1e-3);
%!   resolution = 4 * eps('single') * norm(double(offset));
%!   assert(double(f(:, 1:3)) - double(offset), double(f0(:, 1:3)), resolution + 10 * tolerance);
%! end

%!test
%! % Bit for bit the same result on 1, 2, 3, 7 threads and on all cores, on enough points to split.
%! n = 40000;
%! big = ellipsoid_points(n, 3);
%! big(:, 1:3) += single([200 -30 5]);
%! c = big;
%! c(:, 1:3) = single((0.9 * r0 * double(big(:, 1:3))' + t0)');
%! c(:, 4:6) = single((r0 * double(big(:, 4:6))')');
%! w = single(rand(n, 1));
%! results = {};
%! for threads = [1 2 3 7 0]
%!   f = fresh(big); t = zeros(4, 'single');
%!   % The anonymous function shares the buffers of f and t, which the module writes.
%!   call_with_threads(threads, @() pose_fit(f, c, w, t, 1));
%!   results{end + 1} = {f, t};
%! end
%! for i = 2:numel(results)
%!   assert(isequal(results{i}, results{1}));
%! end
