% The registration loops of matlab/ on small meshes, called as a user calls them.

%!shared root
%! root = fileparts(fileparts(pwd()));
%! addpath(fullfile(root, 'matlab'));

%!test
%! % A known rigid motion with scaling is recovered within a small fraction of the mesh size, on
%! % a bumpy closed surface (a smooth ellipsoid lets point-to-point fits slide).
%! [v, f] = icosphere(3);
%! d = double(v);
%! v = single(d .* (1 + 0.25 * sin(3 * d(:, 1)) .* cos(2 * d(:, 2)) + 0.2 * d(:, 3) .^ 2) .* [1.4 1 0.8]);
%! r = rotation_matrix(0.2, [1 2 -1]);
%! moved = single((1.1 * r * double(v)' + [0.3; -0.2; 0.1])');
%! options = struct('verbose', false, 'iterations', 60);
%! [t, registered, stats] = rigid_registration(moved, f, v, f, options);
%! assert(max(sqrt(sum((double(registered) - double(v)) .^ 2, 2))) < 0.01);
%! assert(t(1:3, 1:3) * 1.1 * r, eye(3), 0.01);
%! assert(numel(stats.rms) >= 1 && all(isfinite(stats.rms)));
%! assert(stats.rms(end) < stats.rms(1));

%!test
%! % Acceleration is an option of rigid_registration, on by default: it ends where the plain
%! % rounds end, and after the same number of rounds it is nearer that end.
%! assert(rigid_registration_options().acceleration, true);
%! [v, f] = icosphere(3);
%! d = double(v);
%! v = single(d .* (1 + 0.25 * sin(3 * d(:, 1)) .* cos(2 * d(:, 2)) + 0.2 * d(:, 3) .^ 2) .* [1.4 1 0.8]);
%! moved = single((1.1 * rotation_matrix(0.2, [1 2 -1]) * double(v)' + [0.3; -0.2; 0.1])');
%! gap = @(a, b) mean(sqrt(sum((double(a) - double(b)) .^ 2, 2)));
%! options = struct('verbose', false, 'iterations', 400, 'global_start', false);
%! [~, fast, fast_stats] = rigid_registration(moved, f, v, f, options);
%! [~, plain, plain_stats] = rigid_registration(moved, f, v, f, setfield(options, 'acceleration', false));
%! assert(fast_stats.stop_reason, 'converged');
%! assert(plain_stats.stop_reason, 'converged');
%! assert(gap(fast, plain) < 1e-3);
%! options.iterations = 10;
%! [~, fast10] = rigid_registration(moved, f, v, f, options);
%! [~, plain10] = rigid_registration(moved, f, v, f, setfield(options, 'acceleration', false));
%! assert(gap(fast10, plain) < gap(plain10, plain));

%!test
%! % The point-to-plane objective is a choice by name: it recovers a known similarity, and any
%! % other name or a number is refused with the option's identifier.
%! assert(rigid_registration_options().objective, 'point_to_point');
%! [v, f] = icosphere(3);
%! d = double(v);
%! v = single(d .* (1 + 0.25 * sin(3 * d(:, 1)) .* cos(2 * d(:, 2)) + 0.2 * d(:, 3) .^ 2) .* [1.4 1 0.8]);
%! r = rotation_matrix(0.2, [1 2 -1]);
%! moved = single((1.1 * r * double(v)' + [0.3; -0.2; 0.1])');
%! options = struct('verbose', false, 'objective', 'point_to_plane');
%! [t, registered, stats] = rigid_registration(moved, f, v, f, options);
%! assert(stats.stop_reason, 'converged');
%! assert(max(sqrt(sum((double(registered) - double(v)) .^ 2, 2))) < 1e-3);
%! assert(t(1:3, 1:3) * 1.1 * r, eye(3), 1e-3);
%! expect_error(@() rigid_registration(moved, f, v, f, struct('objective', 'plane')), ...
%!              'rigid_registration:optionValue', ...
%!              'must be one of ''point_to_point'', ''point_to_plane''; got ''plane''');
%! expect_error(@() rigid_registration(moved, f, v, f, struct('objective', 1)), ...
%!              'register_rigid:argumentType', 'must be a character row vector');

%!test
%! % The input arrays are never changed.
%! [v, f] = icosphere(2);
%! w = v * 1.05 + single(0);
%! copies = {v + single(0), f + int32(0), w + single(0)};
%! rigid_registration(w, f, v, f, struct('verbose', false, 'iterations', 3));
%! nonrigid_registration(w, f, v, f, struct('verbose', false, 'iterations', 3));
%! expect_unchanged(copies, {v, f, w});

%!test
%! % A known smooth deformation is reduced by the non-rigid loop below a stated residual.
%! [v, f] = icosphere(3);
%! bump = 0.15 * sin(2 * double(v(:, 1))) .* cos(double(v(:, 2)));
%! deformed = single(double(v) .* (1 + bump));
%! before = mean(abs(sqrt(sum(double(deformed) .^ 2, 2)) - 1));
%! radial_error = @(x) mean(abs(sqrt(sum(double(x) .^ 2, 2)) - 1));
%! [registered, stats] = nonrigid_registration(deformed, f, v, f, struct('verbose', false));
%! assert(before > 0.05);
%! % The plateau stop ends the steps while they are still stiff (the affine rounds took up the
%! % global component, and the stiff steps cannot follow the bumps); the whole schedule follows them.
%! assert(radial_error(registered) < 0.2 * before);
%! whole = nonrigid_registration(deformed, f, v, f, struct('verbose', false, 'plateau', 0));
%! assert(radial_error(whole) < 0.01);
%! % Affine rounds first (no passes), then the steps with falling passes.
%! affine = logical(stats.affine);
%! assert(affine(1) && issorted(flipud(affine)));
%! assert(all(stats.viscous_passes(affine) == 0));
%! steps = stats.viscous_passes(~affine);
%! assert(steps(1) == 50 && steps(1) >= steps(end));

%!test
%! % Progress lines are printed per iteration unless switched off; unknown options are errors.
%! [v, f] = icosphere(1);
%! text = evalc('rigid_registration(v * 1.2, f, v, f, struct(''iterations'', 2, ''tolerance'', 0));');
%! assert(numel(regexp(text, '(^|\n)rigid +[0-9]', 'match')) == 2);   % warnings may follow
%! expect_error(@() rigid_registration(v, f, v, f, struct('iteratons', 2)), 'registration:options', 'iteratons');
