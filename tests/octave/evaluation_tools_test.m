% mesh_decimate and surface_distance, called as a user calls them.

%!test
%! % Distances to one triangle: above its face, beyond an edge, beyond a corner.
%! v = single([0 0 0; 2 0 0; 0 2 0]); f = int32([0 1 2]);
%! p = single([0.5 0.5 3; 1 -2 0; -1 -1 1]);
%! assert(surface_distance(p, v, f), [3; 2; sqrt(3)], 1e-6);

%!test
%! % The exact distance, not the distance to the nearest vertex.
%! [v, f] = icosphere(3);
%! p = single([0 0 2; 0.3 0.2 0.1]);
%! d = surface_distance(p, v, f);
%! assert(d(1), 1, 1e-3);
%! assert(d(2) < 1 - norm([0.3 0.2 0.1]) + 0.01);
%! assert(class(d), 'double');
%! assert(size(surface_distance(zeros(0, 3, 'single'), v, f)), [0 1]);

%!test
%! % Decimation keeps a valid mesh of at most the asked vertex count, on the original surface.
%! [v, f] = icosphere(4);
%! [v2, f2] = mesh_decimate(v, f, 500);
%! assert(size(v2, 1) <= 500 && size(v2, 1) > 400);
%! assert(class(v2), 'single'); assert(class(f2), 'int32');
%! assert(min(f2(:)) >= 0 && max(f2(:)) < size(v2, 1));
%! assert(max(abs(sqrt(sum(double(v2) .^ 2, 2)) - 1)) < 1e-6);

%!test
%! % Rejected arguments name the problem and change nothing.
%! [v, f] = icosphere(1);
%! bad = f; bad(3, 2) = 42;
%! expect_error(@() surface_distance(v, v, bad), 'surface_distance:faceIndex', 'Argument 3 (faces)');
%! expect_error(@() surface_distance(double(v), v, f), 'surface_distance:argumentType', 'Argument 1 (points)');
%! expect_error(@() mesh_decimate(v, double(f), 10), 'mesh_decimate:argumentType', 'Argument 2 (faces)');
%! expect_error(@() mesh_decimate(v, f, -1), 'mesh_decimate:count', 'Argument 3 (vertex count)');
%! nan_v = v; nan_v(2, 1) = NaN;
%! expect_error(@() mesh_decimate(nan_v, f, 10), 'mesh_decimate:nonFinite', 'Argument 1 (vertices)');
%! expect_error(@() surface_distance(v, v), 'surface_distance:nrhs');
