% meshreg_threads called from Octave as a user calls it, and point_match giving the same bits on
% one thread and on four.

%!test
%! meshreg_threads(3);
%! assert(meshreg_threads(), 3);
%! assert(meshreg_threads(2), 2);
%! meshreg_threads(0);
%! assert(meshreg_threads() >= 1);

%!test
%! % The setting reaches the other modules, which read the same environment.
%! meshreg_threads(5);
%! assert(getenv('MESHREG_THREADS'), '5');
%! meshreg_threads(0);

%!test
%! for bad = {-1, 1.5, NaN, 5000}
%!   expect_error(@() meshreg_threads(bad{1}), 'meshreg_threads:count');
%! end
%! expect_error(@() meshreg_threads(1, 2), 'meshreg_threads:nrhs');

%!test
%! % 20000 points: the queries, affinities and averages are split into many chunks.
%! nf = 20000; nt = 22000;
%! floating = ellipsoid_points(nf, 3);
%! floating(:, 1:3) = floating(:, 1:3) * 1.02;
%! target = ellipsoid_points(nt, 4);
%! fflags = single(mod(1:nf, 7) ~= 0)';
%! tflags = single(mod(1:nt, 5) ~= 0)';
%! for symmetric = [0 1]
%!   results = cell(1, 2);
%!   counts = [1 4];
%!   for c = 1:2
%!     meshreg_threads(counts(c));
%!     features = zeros(nf, 6, 'single');
%!     flags = zeros(nf, 1, 'single');
%!     point_match(floating, target, fflags, tflags, features, flags, symmetric, 3, 0.9, 1);
%!     results{c} = {features, flags};
%!   end
%!   assert(isequal(typecast(results{1}{1}(:), 'uint32'), typecast(results{2}{1}(:), 'uint32')));
%!   assert(isequal(typecast(results{1}{2}(:), 'uint32'), typecast(results{2}{2}(:), 'uint32')));
%! end
%! meshreg_threads(0);
