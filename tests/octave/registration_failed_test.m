% Registrations that cannot succeed, called as a user calls them: both stages end with
% stop_reason 'failed' (the text every host gives), finite outputs, and a warning saying why,
% which is also the stage's failure.

%!shared root
%! root = fileparts(fileparts(pwd()));
%! addpath(fullfile(root, 'matlab'));

%!test
%! [v, f] = icosphere(3);
%! d = double(v);
%! v = single(d .* (1 + 0.25 * sin(3 * d(:, 1) + 0.4) .* cos(2 * d(:, 2) - 0.3) + 0.2 * d(:, 3) .^ 2) .* [1.4 1 0.8]);
%! moved = single((1.1 * rotation_matrix(0.2, [1 2 -1]) * double(v)' + [0.3; -0.2; 0.1])');
%! n = rows(v);
%! % {what, target vertices, target faces}
%! cases = {'coincident points', repmat(single([1 2 3]), n, 1), f;
%!          'colinear points', single((0:n - 1)' * [0.01 0.02 0]), f;
%!          '1e30 times larger', (v + 5) * single(1e30), f;
%!          'inside out', v, f(:, [1 3 2])};
%! for c = 1:rows(cases)
%!   [target, faces] = deal(cases{c, 2}, cases{c, 3});
%!   [t, registered, stats] = rigid_registration(moved, f, target, faces, ...
%!                                               struct('verbose', false, 'iterations', 20));
%!   assert(stats.stop_reason, 'failed', cases{c, 1});
%!   assert(all(isfinite(t(:))) && all(isfinite(registered(:))), true, cases{c, 1});
%!   assert(numel(stats.warnings) >= 1, true, cases{c, 1});
%!   assert(any(strcmp(stats.failure, stats.warnings)), true, cases{c, 1});
%!   [warped, stats] = nonrigid_registration(moved, f, target, faces, ...
%!                                           struct('verbose', false, 'iterations', 5));
%!   assert(stats.stop_reason, 'failed', cases{c, 1});
%!   assert(all(isfinite(warped(:))), true, cases{c, 1});
%!   assert(any(strcmp(stats.failure, stats.warnings)), true, cases{c, 1});
%!   % Said once each: a warning of every round comes with its count instead.
%!   assert(numel(unique(stats.warnings)), numel(stats.warnings), cases{c, 1});
%! end
