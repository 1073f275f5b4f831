% surface_warp called from Octave exactly as a user calls it, on a closed mesh.

%!shared floating, faces, target, influence, trust, n
%! [floating, faces] = icosphere_mesh(3, 10);  % 642 points, 1280 faces
%! n = rows(floating);
%! target = floating;
%! bump = 1 + 0.05 * sin(0.3 * double(floating(:, 1))) .* cos(0.2 * double(floating(:, 2)));
%! target(:, 1:3) = single(bump .* double(floating(:, 1:3)) + [0.5 0 0]);
%! influence = ones(n, 1, 'single');
%! trust = single(linspace(0, 1, n)');

%!test
%! % Trusted points without smoothing land on P + t (C - P), computed in single precision, and
%! % the normals are recomputed from the moved surface: every element of argument 1 is rewritten.
%! t = single(0.81 + 0.19 * rand(n, 1));
%! f = fresh(floating); f(:, 4:6) = single(0.3);
%! surface_warp(f, target, faces, influence, t, 10, 3, 0, 0);
%! expected = floating(:, 1:3) + t .* (target(:, 1:3) - floating(:, 1:3));
%! assert(isequal(f(:, 1:3), expected));
%! assert(sqrt(sum(double(f(:, 4:6)) .^ 2, 2)), ones(n, 1), 1e-5);
%! radial = sum(double(f(:, 4:6)) .* double(floating(:, 4:6)), 2);
%! assert(all(radial > 0.9) || all(radial < -0.9));  % one side for the whole closed surface

%!test
%! % Full trust and no smoothing: every point lands on its corresponding position.
%! f = fresh(floating);
%! surface_warp(f, target, faces, influence, ones(n, 1, 'single'), 10, 3, 0, 0);
%! assert(f(:, 1:3), target(:, 1:3), 1e-5);

%!test
%! % No trust: the positions stay exactly, only the normals are replaced.
%! f = fresh(floating);
%! f(:, 4:6) = single(0.5 * double(floating(:, 4:6)) + 0.1 * randn(n, 3));
%! surface_warp(f, target, faces, influence, zeros(n, 1, 'single'), 10, 3, 3, 3);
%! assert(isequal(f(:, 1:3), floating(:, 1:3)));
%! radial = sum(double(f(:, 4:6)) .* double(floating(:, 4:6)), 2);
%! assert(all(radial > 0.99) || all(radial < -0.99));

%!test
%! % Arguments 2 to 5 are never changed; smoothing moves points differently from the plain pull.
%! f = fresh(floating);
%! args = {fresh(target), fresh(faces), fresh(influence), fresh(trust)};
%! surface_warp(f, args{:}, 10, 3, 2, 2);
%! expect_unchanged({target, faces, influence, trust}, args);
%! plain = floating(:, 1:3) + trust .* (target(:, 1:3) - floating(:, 1:3));
%! assert(max(abs(f(:, 1:3)(:) - plain(:))) > 1e-3);
%! assert(all(isfinite(f(:))));

%!test
%! % Two identical calls give identical results; weight vectors may be rows.
%! f1 = fresh(floating); f2 = fresh(floating); f3 = fresh(floating);
%! surface_warp(f1, target, faces, influence, trust, 10, 3, 2, 2);
%! surface_warp(f2, target, faces, influence, trust, 10, 3, 2, 2);
%! surface_warp(f3, target, faces, influence', trust', 10, 3, 2, 2);
%! assert(isequal(f1, f2) && isequal(f1, f3));

%!test
%! % Counts are truncated (k = 2.7 means 2, 2.9 passes mean 2), sigma is rounded to single.
%! f27 = fresh(floating); surface_warp(f27, target, faces, influence, trust, 2.7, 3, 2.9, 1);
%! f2 = fresh(floating); surface_warp(f2, target, faces, influence, trust, int8(2), single(3), 2, 1);
%! f3 = fresh(floating); surface_warp(f3, target, faces, influence, trust, 3, 3, 2, 1);
%! assert(isequal(f27, f2));
%! assert(~isequal(f27, f3));
%! fd = fresh(floating); surface_warp(fd, target, faces, influence, trust, 2, 3 + 1e-12, 2, 1);
%! assert(isequal(fd, f2));

%!test
%! % A row that no face names comes back with the zero normal.
%! keep = ~any(faces == 0, 2);
%! f = fresh(floating);
%! surface_warp(f, target, faces(keep, :), influence, trust, 10, 3, 1, 1);
%! assert(f(1, 4:6), zeros(1, 3, 'single'));
%! assert(all(abs(sqrt(sum(double(f(2:end, 4:6)) .^ 2, 2)) - 1) < 1e-5));

%!test
%! % Triangles that name a row twice, or that OpenMesh cannot link, are left out; the call completes
%! % (each is reported on standard error) and the rest of the surface keeps its normals.
%! extra = int32([5 5 7; 9 10 9; faces(1, :)]);
%! f = fresh(floating);
%! surface_warp(f, target, [faces; extra], influence, trust, 10, 3, 1, 1);
%! g = fresh(floating);
%! surface_warp(g, target, faces, influence, trust, 10, 3, 1, 1);
%! assert(isequal(f, g));

%!test
%! % An empty surface is accepted with any k, and nothing happens.
%! f = zeros(0, 6, 'single');
%! surface_warp(f, zeros(0, 6, 'single'), zeros(0, 3, 'int32'), zeros(0, 1, 'single'), ...
%!              zeros(0, 1, 'single'), 5, 3, 1, 1);
%! surface_warp(f, zeros(0, 6, 'single'), zeros(0, 3, 'int32'), zeros(0, 1, 'single'), ...
%!              zeros(0, 1, 'single'), 0, 3, 1, 1);
%! assert(size(f), [0 6]);

%!test
%! % Count errors: the output count is checked first, and nothing is written.
%! f = fresh(floating);
%! good = {target, faces, influence, trust, 10, 3, 1, 1};
%! expect_error(@() surface_warp(f, good{1:7}), 'MyToolbox:arrayProduct:nrhs', '9 inputs required.');
%! expect_error(@() surface_warp(f, good{:}, 1), 'MyToolbox:arrayProduct:nrhs', '9 inputs required.');
%! expect_error(@() surface_warp(), 'MyToolbox:arrayProduct:nrhs', '9 inputs required.');
%! try
%!   x = surface_warp(f, good{:});
%!   error('no error raised');
%! catch err
%!   assert(err.identifier, 'MyToolbox:arrayProduct:nlhs');
%!   assert(err.message, 'surface_warp: Zero LHS output required.');
%! end
%! try
%!   x = surface_warp(f, target);  % both counts wrong: the output count is reported
%!   error('no error raised');
%! catch err
%!   assert(err.identifier, 'MyToolbox:arrayProduct:nlhs');
%! end
%! expect_unchanged({floating}, {f});

%!test
%! % Every rejected argument: a clear identifier and message, every array bit-for-bit unchanged.
%! [small, small_faces] = icosphere_mesh(1, 10);  % 42 points, 80 faces
%! bad_face = small_faces; bad_face(5, 2) = int32(42);
%! negative_face = small_faces; negative_face(1, 1) = int32(-1);
%! nan_position = small; nan_position(3, 2) = NaN;
%! inf_target = small; inf_target(4, 1) = Inf;
%! nan_trust = ones(42, 1, 'single'); nan_trust(7) = NaN;
%! good = {small, small, small_faces, ones(42, 1, 'single'), ones(42, 1, 'single'), 5, 3, 1, 1};
%! bad = {
%!   1, double(small), 'surface_warp:argumentType', 'Argument 1 (floating features) must be an N x 6 single matrix; got a 42 x 6 double matrix.'
%!   1, small(:, 1:3), 'surface_warp:argumentSize', 'Argument 1 (floating features)'
%!   1, {small}, 'surface_warp:argumentType', 'cell array'
%!   1, nan_position, 'surface_warp:nonFinite', 'Argument 1 (floating features) must hold finite values; element (3, 2) is nan.'
%!   2, small(1:41, :), 'surface_warp:argumentSize', 'Argument 2 (corresponding features) must be a 42 x 6 single matrix; got a 41 x 6 single matrix.'
%!   2, inf_target, 'surface_warp:nonFinite', 'Argument 2 (corresponding features)'
%!   3, double(small_faces), 'surface_warp:argumentType', 'Argument 3 (faces) must be an M x 3 int32 matrix; got an 80 x 3 double matrix.'
%!   3, small_faces', 'surface_warp:argumentSize', 'got a 3 x 80 int32 matrix'
%!   3, bad_face, 'surface_warp:faceIndex', 'Argument 3 (faces) must hold zero-based indices from 0 to N - 1 for the N = 42 points; element (5, 2) is 42.'
%!   3, negative_face, 'surface_warp:faceIndex', 'element (1, 1) is -1'
%!   4, ones(41, 1, 'single'), 'surface_warp:argumentSize', 'Argument 4 (influence weights) must be a 42-element single vector'
%!   4, ones(42, 1), 'surface_warp:argumentType', 'double'
%!   5, ones(42, 2, 'single'), 'surface_warp:argumentSize', 'Argument 5 (trust weights)'
%!   5, nan_trust, 'surface_warp:nonFinite', 'Argument 5 (trust weights)'
%!   6, 0, 'surface_warp:neighbourCount', 'Argument 6 (neighbour count k) must lie between 1 and the number of floating points (42); got 0.'
%!   6, 0.5, 'surface_warp:neighbourCount', 'got 0.'
%!   6, 43, 'surface_warp:neighbourCount', 'got 43.'
%!   6, -1, 'surface_warp:count', 'Argument 6 (neighbour count k) must be a finite number of 0 or more; got -1.'
%!   6, NaN, 'surface_warp:count', 'Argument 6'
%!   6, [5 5], 'surface_warp:argumentSize', 'Argument 6 (neighbour count k) must be a real numeric or logical scalar'
%!   7, 0, 'surface_warp:positiveFinite', 'Argument 7 (sigma) must be finite and above 0 in single precision; got 0.'
%!   7, -3, 'surface_warp:positiveFinite', 'got -3.'
%!   7, 1e-50, 'surface_warp:positiveFinite', 'got 0.'
%!   7, 1e40, 'surface_warp:positiveFinite', 'got inf.'
%!   7, NaN, 'surface_warp:positiveFinite', 'Argument 7'
%!   7, 1e-30, 'surface_warp:positiveFinite', 'square above 0'
%!   7, 'a', 'surface_warp:argumentType', 'Argument 7 (sigma) must be a real numeric or logical scalar'
%!   8, Inf, 'surface_warp:count', 'Argument 8 (viscous passes)'
%!   8, 1i, 'surface_warp:argumentType', 'complex'
%!   9, -2, 'surface_warp:count', 'Argument 9 (elastic passes)'
%!   9, {1}, 'surface_warp:argumentType', 'cell'
%! };
%! for row = 1:rows(bad)
%!   args = cellfun(@fresh, good, 'UniformOutput', false);
%!   args{bad{row, 1}} = bad{row, 2};
%!   before = cellfun(@fresh, args, 'UniformOutput', false);
%!   expect_error(@() surface_warp(args{:}), bad{row, 3}, bad{row, 4});
%!   expect_unchanged(before, args);
%! end

%!test
%! % Octave survives a long run of rejected calls and still computes afterwards.
%! for i = 1:200
%!   try, surface_warp(1, 2, 3, 4, 5, 6, 7, 8, 9); catch, end
%!   try, surface_warp(floating, target, double(faces), influence, trust, 10, 3, 1, 1); catch, end
%!   try, surface_warp(floating, target, faces, influence, trust, 0, 3, 1, 1); catch, end
%! end
%! f = fresh(floating);
%! surface_warp(f, target, faces, influence, ones(n, 1, 'single'), 10, 3, 0, 0);
%! assert(f(:, 1:3), target(:, 1:3), 1e-5);

%!test
%! % Bit for bit the same surface on 1, 2, 3, 7 threads and on all cores, on enough points to split.
%! [big, big_faces] = icosphere_mesh(5, 10);  % 10242 points
%! m = rows(big);
%! goal = big; goal(:, 1:3) = goal(:, 1:3) * 1.02 + single(0.1);
%! t = single(rand(m, 1)); i = single(0.5 + 0.5 * rand(m, 1));
%! results = {};
%! for threads = [1 2 3 7 0]
%!   f = fresh(big);
%!   % The anonymous function shares f's buffer, which the module writes.
%!   call_with_threads(threads, @() surface_warp(f, goal, big_faces, i, t, 10, 1, 3, 3));
%!   results{end + 1} = f;
%! end
%! for k = 2:numel(results)
%!   assert(isequal(results{k}, results{1}));
%! end
%! assert(~isequal(results{1}, big));

%!test
%! % Steps of a registration loop on the same faces give what each call gives on a freshly loaded
%! % module (the module keeps the surface of the call before; clearing it lets that go).
%! f = fresh(floating);
%! steps = cell(1, 3);
%! for s = 1:3
%!   surface_warp(f, target, faces, influence, trust, 10, 3, 2, 2);
%!   steps{s} = fresh(f);
%! end
%! g = fresh(floating);
%! for s = 1:3
%!   clear surface_warp
%!   surface_warp(g, target, faces, influence, trust, 10, 3, 2, 2);
%!   assert(isequal(g, steps{s}), sprintf('step %d', s));
%! end
