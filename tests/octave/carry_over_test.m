% carry_over as a user calls it after a registration.

%!shared v, f, t, r, w, target
%! [v, f] = icosphere(3);
%! target = single(double(v) * 1.2 + [1 -2 0.5]);
%! target(:, 3) = target(:, 3) .* (1 + 0.1 * target(:, 1) .^ 2);
%! [t, r] = rigid_registration(v, f, target, f, struct('verbose', false));
%! w = nonrigid_registration(r, f, target, f, struct('verbose', false, 'iterations', 10));

%!test
%! % Template vertices land exactly where the registration put them; other points follow.
%! assert(isequal(carry_over(v, t, r, w, f), w));
%! middle = (v(f(:, 1) + 1, :) + v(f(:, 2) + 1, :)) / 2;
%! expected = (w(f(:, 1) + 1, :) + w(f(:, 2) + 1, :)) / 2;
%! landed = carry_over(middle, t, r, w, f, struct('smoothing_neighbours', 10));
%! assert(max(sqrt(sum((double(landed) - double(expected)) .^ 2, 2))) < 0.05);

%!test
%! % Bad input is rejected with the argument named, and nothing is returned.
%! expect_error(@() carry_over(v, single(t), r, w, f), 'carry_over:argumentType');
%! expect_error(@() carry_over(v, t, r, w(1:5, :), f), 'carry_over:argumentSize');
%! bad = v; bad(2, 1) = NaN;
%! expect_error(@() carry_over(bad, t, r, w, f), 'carry_over:nonFinite');
%! expect_error(@() carry_over(v, t, r, w, f, struct('smoothing_sigma', -1)), 'nonrigid_registration:optionValue');
