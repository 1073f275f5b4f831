% dense_correspondences, called as a user calls it: where the vertices of a registered template
% land on a target surface, and sampling the target there.

%!function [v, f] = cap(subdivisions)
%!  % The triangles of the unit sphere above z = 0.3: an open surface with a rim.
%!  [v, f] = icosphere(subdivisions);
%!  z = v(:, 3);
%!  f = f(all(z(f + 1) > 0.3, 2), :);
%!endfunction

%!test
%! % Target vertices land on themselves: distance 0, a corner weight of 1 on a face that has them.
%! [v, f] = cap(2);
%! used = unique(f(:)) + 1;
%! [triangle, barycentric, distance, matched] = dense_correspondences(v(used, :), v, f);
%! assert(class(triangle), 'int32'); assert(class(barycentric), 'double');
%! assert(class(distance), 'double'); assert(class(matched), 'logical');
%! assert(size(barycentric), [numel(used) 3]);
%! assert(distance, zeros(numel(used), 1));
%! corners = f(triangle + 1, :) + 1;  % triangle is zero-based, like the faces
%! for i = 1:numel(used)
%!   assert(barycentric(i, corners(i, :) == used(i)), 1);
%! end
%! % The rim vertices of the cap are the unmatched ones.
%! rim = boundary_vertices(f, rows(v));
%! assert(matched, ~rim(used));

%!test
%! % Sampling the target at the correspondences: the weighted corners are the closest points.
%! [v, f] = cap(3);
%! [template, ~] = icosphere(2);
%! template = 1.1 * template;
%! [triangle, barycentric, distance, matched] = dense_correspondences(template, v, f);
%! corners = f(triangle + 1, :) + 1;
%! landed = zeros(rows(template), 3);
%! for c = 1:3
%!   landed += barycentric(:, c) .* double(v(corners(:, c), :));
%! end
%! assert(sqrt(sum((landed - double(template)) .^ 2, 2)), distance, 1e-6);
%! assert(distance, surface_distance(template, v, f), 1e-12);
%! assert(all(abs(sum(barycentric, 2) - 1) < 1e-12));
%! % Template vertices well above the cap's rim are matched, those below it project onto the rim.
%! z = template(:, 3) / 1.1;
%! assert(all(matched(z > 0.5)));
%! assert(~any(matched(z < 0.2)));

%!test
%! % Inlier weights: a vertex counts when its weight is at least 0.5; [] leaves them out.
%! [v, f] = cap(2);
%! p = single(repmat([0 0 1.2], 4, 1));
%! [~, ~, ~, matched] = dense_correspondences(p, v, f, single([1; 0.5; 0.4999; 0]));
%! assert(matched, [true; true; false; false]);
%! [~, ~, ~, matched] = dense_correspondences(p, v, f, []);
%! assert(all(matched));
%! [~, ~, ~, matched] = dense_correspondences(p, v, f, single([1 1 1 0]));
%! assert(matched, [true; true; true; false]);

%!test
%! % Without triangles nothing is matched; without vertices the outputs are empty.
%! [v, f] = cap(1);
%! [triangle, barycentric, distance, matched] = dense_correspondences(v(1:2, :), v, zeros(0, 3, 'int32'));
%! assert(triangle, int32([-1; -1])); assert(all(isnan(barycentric(:))));
%! assert(distance, [Inf; Inf]); assert(matched, [false; false]);
%! [triangle, barycentric] = dense_correspondences(zeros(0, 3, 'single'), v, f);
%! assert(size(triangle), [0 1]); assert(size(barycentric), [0 3]);

%!test
%! % Rejected arguments name the problem and change nothing.
%! [v, f] = cap(1);
%! p = v(1:3, :) * 1.1;
%! before = {fresh(p), fresh(v), fresh(f)};
%! bad = f; bad(2, 3) = rows(v);
%! expect_error(@() dense_correspondences(p, v, bad), 'dense_correspondences:faceIndex', 'Argument 3 (target faces)');
%! expect_error(@() dense_correspondences(double(p), v, f), 'dense_correspondences:argumentType', 'Argument 1 (registered vertices)');
%! expect_error(@() dense_correspondences(p, v(:, 1:2), f), 'dense_correspondences:argumentSize', 'Argument 2 (target vertices)');
%! expect_error(@() dense_correspondences(p, v, f, ones(2, 1, 'single')), 'dense_correspondences:argumentSize', 'Argument 4 (inlier weights)');
%! expect_error(@() dense_correspondences(p, v, f, single([1; NaN; 1])), 'dense_correspondences:nonFinite', 'Argument 4 (inlier weights)');
%! nan_p = p; nan_p(2, 2) = NaN;
%! expect_error(@() dense_correspondences(nan_p, v, f), 'dense_correspondences:nonFinite', 'Argument 1');
%! expect_error(@() dense_correspondences(p, v), 'dense_correspondences:nrhs');
%! expect_error(@() dense_correspondences(p, v, f, [], 1), 'dense_correspondences:nrhs');
%! try
%!   [a, b, c, d, e] = dense_correspondences(p, v, f);
%!   error('expected an error');
%! catch err
%!   assert(err.identifier, 'dense_correspondences:nlhs');
%! end
%! expect_unchanged(before, {p, v, f});
