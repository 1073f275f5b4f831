% Registers a template onto a real scan and reports how well it did.
%
% The target is a statue scan (data/lion-head.off). The template is made from the scan itself:
% decimated to a few thousand vertices, so that it samples the surface differently, deformed by a
% known smooth displacement field and moved by a known similarity transformation. Because every
% template vertex started on the scan, its true position is known, and the registration can be
% judged both by its distance to the target surface and by its error against that ground truth.
%
% Run from the repository root with build/mex and matlab/ on the path (make demo does this).
% Writes demo-output/registered.ply and demo-output/registration.png.

root = fileparts(fileparts(mfilename('fullpath')));
output = fullfile(root, 'demo-output');
if ~exist(output, 'dir')
  mkdir(output);
end

[target_vertices, target_faces] = mesh_read(fullfile(root, 'data', 'lion-head.off'));
diagonal = norm(max(target_vertices, [], 1) - min(target_vertices, [], 1));
[truth, template_faces] = mesh_decimate(target_vertices, target_faces, 3000);
fprintf('target: %d vertices, %d triangles; template: %d vertices, %d triangles\n', ...
        size(target_vertices, 1), size(target_faces, 1), size(truth, 1), size(template_faces, 1));

% A known smooth deformation: a few long waves, up to 4 % of the diagonal.
centre = mean(double(truth), 1);
relative = (double(truth) - centre) / diagonal;
displacement = 0.04 * diagonal * [sin(2.1 * relative(:, 2) + 0.3), ...
                                  cos(1.7 * relative(:, 3) - 0.5) .* relative(:, 1), ...
                                  sin(1.9 * relative(:, 1) + 1.1)];
deformed = double(truth) + displacement;

% A known similarity: 30 degrees about a skew axis, scale 1.15, a shift of a quarter of the size.
axis = [1; -2; 1.5] / norm([1; -2; 1.5]);
k = [0 -axis(3) axis(2); axis(3) 0 -axis(1); -axis(2) axis(1) 0];
angle = 30 * pi / 180;
rotation = eye(3) + sin(angle) * k + (1 - cos(angle)) * k * k;
scale = 1.15;
shift = 0.25 * diagonal * [0.6; -0.5; 0.62];
floating = single((scale * rotation * (deformed - centre)' + centre' + shift)');

quality = @(v) registration_quality(v, truth, target_vertices, target_faces, diagonal);
report = {'start', quality(floating), 0};

fprintf('\nRigid stage\n');
started = tic;
[transformation, rigid] = rigid_registration(floating, template_faces, target_vertices, target_faces);
report(end + 1, :) = {'after rigid', quality(rigid), toc(started)};

fprintf('\nNon-rigid stage\n');
started = tic;
registered = nonrigid_registration(rigid, template_faces, target_vertices, target_faces);
report(end + 1, :) = {'after non-rigid', quality(registered), toc(started)};

fprintf('\nRecovered similarity: scale %.4f (true inverse %.4f)\n', ...
        nthroot(det(transformation(1:3, 1:3)), 3), 1 / scale);
fprintf('\nDistances in %% of the target''s bounding-box diagonal (%.4g units)\n', diagonal);
fprintf('%-16s %14s %14s %16s %9s\n', 'stage', 'mean to surf.', '95th pct.', 'mean vs. truth', 'seconds');
for r = 1:size(report, 1)
  q = report{r, 2};
  fprintf('%-16s %13.3f%% %13.3f%% %15.3f%% %9.2f\n', report{r, 1}, q.mean, q.p95, q.truth, report{r, 3});
end

distances = surface_distance(registered, target_vertices, target_faces);
mesh_write(fullfile(output, 'registered.ply'), registered, template_faces);
% Left the target scan, right the registered template coloured by its distance to the target
% (dark blue 0, yellow the largest distance).
limits = render_meshes_png(fullfile(output, 'registration.png'), {target_vertices, target_faces}, ...
                           {registered, template_faces, 100 * distances / diagonal}, ...
                           'view', [20 10], 'size', [600 1000]);
fprintf('Picture: colours from 0 to %.3f %% of the diagonal\n', limits(2));
fprintf('\nWrote %s and %s\n', fullfile(output, 'registered.ply'), fullfile(output, 'registration.png'));
