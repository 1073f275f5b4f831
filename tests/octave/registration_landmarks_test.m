% Landmark-guided rigid registration as a user calls it: landmark_vertices (zero-based) or
% landmark_points, and landmark_targets in the options struct.

%!shared root, target, target_faces, truth, faces, diagonal, floating, chosen
%! root = fileparts(fileparts(pwd()));
%! addpath(fullfile(root, 'matlab'));
%! [target, target_faces] = mesh_read(fullfile(root, 'data', 'head.off'));
%! diagonal = norm(max(target, [], 1) - min(target, [], 1));
%! [truth, faces] = mesh_decimate(target, target_faces, 600);
%! r = rotation_matrix(pi, [1 -2 1.5]);
%! floating = single((2 * r * double(truth)')' + 0.5 * diagonal * [0.3 0.5 -0.8]);
%! [~, high] = max(double(truth), [], 1);
%! [~, low] = min(double(truth), [], 1);
%! chosen = unique([high low]);
%! chosen = chosen(1:5);

%!test
%! % Half a turn and twice the size: five landmarks recover the pose.
%! options = struct('verbose', false, 'landmark_vertices', chosen - 1, ...
%!                  'landmark_targets', double(truth(chosen, :)));
%! [t, registered, stats] = rigid_registration(floating, faces, target, target_faces, options);
%! assert(mean(sqrt(sum((double(registered) - double(truth)) .^ 2, 2))) / diagonal < 0.01);
%! assert(abs(nthroot(det(t(1:3, 1:3)), 3) - 0.5) < 0.01);
%! assert(stats.stop_reason, 'converged');

%!test
%! % Points on the template instead of vertices: triangle centroids, a corner at each chosen
%! % vertex, and where they belong.
%! rows = arrayfun(@(v) find(any(faces == v - 1, 2), 1), chosen);
%! centroid = @(v) squeeze(mean(reshape(double(v(faces(rows, :) + 1, :)), [], 3, 3), 2));
%! options = struct('verbose', false, 'global_start', false, ...
%!                  'landmark_points', centroid(floating), 'landmark_targets', centroid(truth));
%! [t, registered] = rigid_registration(floating, faces, target, target_faces, options);
%! assert(mean(sqrt(sum((double(registered) - double(truth)) .^ 2, 2))) / diagonal < 0.01);
%! assert(abs(nthroot(det(t(1:3, 1:3)), 3) - 0.5) < 0.01);

%!test
%! % Errors of the engine and of the gateway, with their identifiers.
%! targets = double(truth(chosen, :));
%! cases = {struct('landmark_vertices', chosen(1:2) - 1, 'landmark_targets', targets(1:2, :)), ...
%!          'rigid_registration:landmarkCount';
%!          struct('landmark_vertices', [chosen(1:4) - 1, 600], 'landmark_targets', targets), ...
%!          'rigid_registration:landmarkIndex';
%!          struct('landmark_vertices', chosen - 1, 'landmark_targets', [targets(1:4, :); NaN 0 0]), ...
%!          'rigid_registration:nonFinite';
%!          struct('landmark_vertices', chosen - 1, 'landmark_targets', (1:5)' * [1 2 3]), ...
%!          'rigid_registration:landmarkCollinear';
%!          struct('landmark_vertices', chosen - 1), 'register_rigid:argumentType';
%!          struct('landmark_vertices', chosen - 1, 'landmark_targets', targets'), ...
%!          'register_rigid:argumentSize';
%!          struct('landmark_points', double(floating(chosen, :)) + [0 0 0; 0 0 0; 0 0 diagonal; 0 0 0; 0 0 0], ...
%!                 'landmark_targets', targets), 'rigid_registration:landmarkOffSurface';
%!          struct('landmark_points', double(floating(chosen, 1:2)), 'landmark_targets', targets), ...
%!          'register_rigid:argumentSize';
%!          struct('landmark_vertices', chosen - 1, 'landmark_points', double(floating(chosen, :)), ...
%!                 'landmark_targets', targets), 'register_rigid:argumentType';
%!          struct('landmark_points', double(floating(chosen, :))), 'register_rigid:argumentType'};
%! for k = 1:rows(cases)
%!   options = cases{k, 1};
%!   options.verbose = false;
%!   try
%!     rigid_registration(floating, faces, target, target_faces, options);
%!     error('test:notRejected', 'case %d was not rejected', k);
%!   catch err
%!     assert(err.identifier, cases{k, 2});
%!   end
%! end
