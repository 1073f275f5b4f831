% Registration of data far from the origin (scanner or world coordinates), called as a user calls
% it: the same case moved by a thousand bounding-box diagonals registers as well as at the origin.

%!shared root, case_at
%! root = fileparts(fileparts(pwd()));
%! addpath(fullfile(root, 'matlab'));
%! [target, target_faces] = mesh_read(fullfile(root, 'data', 'head.off'));
%! diagonal = norm(max(target, [], 1) - min(target, [], 1));
%! [truth, faces] = mesh_decimate(target, target_faces, 600);
%! centre = mean(double(truth), 1);
%! relative = (double(truth) - centre) / diagonal;
%! deformed = double(truth) + 0.03 * diagonal * [sin(2.1 * relative(:, 2) + 0.3), ...
%!                                               cos(1.7 * relative(:, 3)) .* relative(:, 1), ...
%!                                               sin(1.9 * relative(:, 1) + 1.1)];
%! r = rotation_matrix(30 * pi / 180, [1 -2 1.5]);
%! moved = (1.1 * r * (deformed - centre)' + centre' + 0.2 * diagonal * [0.6; -0.5; 0.6])';
%! % The case (target, template, truth) moved by `offset` diagonals, in single precision.
%! case_at = @(offset) struct('target', single(double(target) + offset * diagonal * [0.6 -0.64 0.48]), ...
%!                            'target_faces', target_faces, 'faces', faces, ...
%!                            'floating', single(moved + offset * diagonal * [0.6 -0.64 0.48]), ...
%!                            'truth', double(truth) + offset * diagonal * [0.6 -0.64 0.48], ...
%!                            'diagonal', diagonal);

%!test
%! % Rigid and then non-rigid: a thousand diagonals away the errors against the true positions
%! % match those at the origin, and the rigid fit is a proper, unreflected similarity.
%! errors = zeros(2, 2);
%! offsets = [0 1e3];
%! for k = 1:2
%!   c = case_at(offsets(k));
%!   [t, rigid] = rigid_registration(c.floating, c.faces, c.target, c.target_faces, struct('verbose', false));
%!   assert(det(t(1:3, 1:3)) > 0);
%!   registered = nonrigid_registration(rigid, c.faces, c.target, c.target_faces, struct('verbose', false));
%!   errors(k, 1) = mean(sqrt(sum((double(rigid) - c.truth) .^ 2, 2))) / c.diagonal;
%!   errors(k, 2) = mean(sqrt(sum((double(registered) - c.truth) .^ 2, 2))) / c.diagonal;
%! end
%! assert(errors(1, 1) < 0.05);
%! assert(errors(2, 1) <= 1.5 * errors(1, 1) + 1e-4);
%! assert(abs(errors(2, 2) - errors(1, 2)) < 0.01);

%!test
%! % pose_fit called directly recovers a known similarity of points a thousand diagonals away.
%! c = case_at(1e3);
%! n = size(c.truth, 1);
%! truth = single(c.truth);
%! r = rotation_matrix(0.1, [1 2 -1]);
%! centre = mean(double(truth), 1);
%! floating = [single((1.05 * r * (double(truth) - centre)' + centre')'), zeros(n, 3, 'single')];
%! corresponding = [truth, zeros(n, 3, 'single')];
%! t = zeros(4, 'single');
%! pose_fit(floating, corresponding, ones(n, 1, 'single'), t, 1);
%! assert(det(double(t(1:3, 1:3))) > 0);
%! assert(max(sqrt(sum((double(floating(:, 1:3)) - double(truth)) .^ 2, 2))) / c.diagonal < 1e-3);
