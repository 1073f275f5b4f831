% vertex_normals, boundary_vertices and render_meshes_png, called as a user calls them.

%!shared octahedron_v, octahedron_f
%! octahedron_v = single([1 0 0; -1 0 0; 0 1 0; 0 -1 0; 0 0 1; 0 0 -1]);
%! % Counter-clockwise seen from outside.
%! octahedron_f = int32([0 2 4; 2 1 4; 1 3 4; 3 0 4; 2 0 5; 1 2 5; 3 1 5; 0 3 5]);

%!test
%! % A closed mesh wound counter-clockwise gets outward unit normals; reversed winding, inward.
%! n = vertex_normals(octahedron_v, octahedron_f);
%! assert(class(n), 'single');
%! assert(double(n), double(octahedron_v), 1e-7);
%! n = vertex_normals(octahedron_v, octahedron_f(:, [1 3 2]));
%! assert(double(n), -double(octahedron_v), 1e-7);
%! % Scaled and moved: still outward from the centre, unit length, in double when V is double.
%! v = 3 * double(octahedron_v) .* [1 2 0.5] + [10 -4 2];
%! n = vertex_normals(v, octahedron_f);
%! assert(class(n), 'double');
%! assert(sqrt(sum(n .^ 2, 2)), ones(6, 1), 1e-12);
%! assert(all(sum(n .* (v - [10 -4 2]), 2) > 0));

%!test
%! % Unit face normals, whatever the areas: at vertex 1 a large triangle in the plane z = 0 (area
%! % 50) meets a small one in the plane x = 0 (area 0.5); the normal is their bisector, the rule
%! % the non-rigid step uses for the moving surface.
%! v = [0 0 0; 10 0 0; 0 10 0; 0 1 0; 0 0 1];
%! f = int32([0 1 2; 0 3 4]);
%! n = vertex_normals(v, f);
%! expected = [1 0 1] / sqrt(2);
%! assert(n(1, :), expected, 1e-12);
%! assert(n(2, :), [0 0 1], 1e-12);
%! assert(n(4, :), [1 0 0], 1e-12);

%!test
%! % Vertices without area get the zero normal: unused, or only in degenerate triangles.
%! v = [octahedron_v; 5 5 5; 1 1 1; 2 2 2];
%! f = [octahedron_f; 7 8 7];
%! n = vertex_normals(v, f);
%! assert(n(7:9, :), zeros(3, 3, 'single'));
%! assert(double(n(1:6, :)), double(octahedron_v), 1e-7);
%! assert(vertex_normals(v, zeros(0, 3, 'int32')), zeros(9, 3, 'single'));

%!test
%! % Faces as read by mesh_read: every vertex of the head is used, so every normal is unit.
%! [v, f] = mesh_read(repository_file('data/head.off'));
%! n = vertex_normals(v, f);
%! assert(size(n), size(v));
%! assert(sqrt(sum(double(n) .^ 2, 2)), ones(rows(v), 1), 1e-6);

%!test
%! % Faces outside the vertices, or of the wrong shape, are rejected.
%! expect_error(@() vertex_normals(octahedron_v, octahedron_f + 1), 'vertex_normals:faceIndex');
%! expect_error(@() vertex_normals(octahedron_v, octahedron_f - 1), 'vertex_normals:faceIndex');
%! expect_error(@() vertex_normals(octahedron_v, double(octahedron_f) + 0.5), 'vertex_normals:faceIndex');
%! expect_error(@() vertex_normals(octahedron_v, octahedron_f(:, 1:2)), 'vertex_normals:faces');
%! expect_error(@() vertex_normals(octahedron_v(:, 1:2), octahedron_f), 'vertex_normals:positions');

%!test
%! % Open and closed meshes: a 3 x 3 grid of vertices has all but its centre on the boundary; a
%! % closed mesh has none; an unused vertex is not on it.
%! [x, y] = meshgrid(0:2, 0:2);
%! grid_faces = int32([0 1 4; 0 4 3; 1 2 5; 1 5 4; 3 4 7; 3 7 6; 4 5 8; 4 8 7]);
%! b = boundary_vertices(grid_faces, 10);
%! assert(class(b), 'logical');
%! assert(size(b), [10 1]);
%! assert(b', [true(1, 4) false true(1, 4) false]);
%! assert(~any(boundary_vertices(octahedron_f, 6)));
%! assert(boundary_vertices(zeros(0, 3, 'int32'), 4), false(4, 1));

%!test
%! % Winding does not matter; an edge shared by three triangles is not a boundary edge.
%! f = int32([0 1 2; 1 0 3; 0 1 4]);
%! b = boundary_vertices(f, 5);
%! assert(b', true(1, 5));
%! fan = int32([0 1 2; 0 2 3; 0 3 1]);            % closed around vertex 0: only the rim is open
%! assert(boundary_vertices(fan, 4)', [false true true true]);
%! assert(boundary_vertices(fan(:, [1 3 2]), 4)', [false true true true]);

%!test
%! % The demo head is open: its rim is a small part of it, and removing one triangle adds its
%! % corners to the boundary.
%! [v, f] = mesh_read(repository_file('data/head.off'));
%! b = boundary_vertices(f, rows(v));
%! assert(any(b) && nnz(b) < rows(v) / 5);
%! inner = find(all(~b(f + 1), 2), 1);
%! without = f([1:inner-1 inner+1:end], :);
%! b2 = boundary_vertices(without, rows(v));
%! assert(all(b2(f(inner, :) + 1)));
%! assert(all(b2(b)));

%!test
%! expect_error(@() boundary_vertices(int32([0 1 2]), 2), 'boundary_vertices:faceIndex');
%! expect_error(@() boundary_vertices(int32([0 1]), 3), 'boundary_vertices:faces');
%! expect_error(@() boundary_vertices(int32([0 1 2]), -1), 'boundary_vertices:count');
%! expect_error(@() boundary_vertices(int32([0 1 2]), [3 3]), 'boundary_vertices:count');

%!function [v, f] = square(z, side)
%!  % A square facing the camera of the default view (normal +z), centred on x = 0 and y = 0.
%!  h = side / 2;
%!  v = [-h -h z; h -h z; h h z; -h h z];
%!  f = int32([0 1 2; 0 2 3]);
%!endfunction

%!test
%! % One mesh with values: a non-trivial PNG of the requested size, low values dark blue on the
%! % left, high values yellow on the right, and a colour bar on the right edge.
%! [v, f] = square(0, 2);
%! file = [tempname() '.png'];
%! unwind_protect
%!   limits = render_meshes_png(file, {v, f, v(:, 1)}, 'size', [120 200]);
%!   assert(limits, [-1 1]);
%!   picture = double(imread(file)) / 255;
%!   assert(size(picture), [120 200 3]);
%!   middle = picture(60, :, :);
%!   lit = find(any(middle(1, 1:170, :) < 0.99, 3));
%!   assert(numel(lit) > 60);
%!   left = squeeze(middle(1, lit(3), :))';
%!   right = squeeze(middle(1, lit(end - 2), :))';
%!   assert(left(3) > left(1) && left(3) > left(2));      % blue dominates at the low end
%!   assert(right(1) > right(3) && right(2) > right(3));  % red and green (yellow) at the high end
%!   bar = squeeze(picture(:, 190, :));
%!   assert(bar(10, 1) + bar(10, 2) > bar(110, 1) + bar(110, 2) + 0.5);  % yellow top, dark bottom
%!   assert(all(all(picture(1, :, :) == 1)));            % background
%! unwind_protect_cleanup
%!   delete(file);
%! end_unwind_protect

%!test
%! % Two meshes overlaid: the nearer one hides the other where both are; side by side both show
%! % at one scale, the larger mesh larger.
%! [v1, f1] = square(0, 2);
%! [v2, f2] = square(1, 1);
%! file = [tempname() '.png'];
%! unwind_protect
%!   render_meshes_png(file, {v1, f1}, {v2, f2}, 'layout', 'overlay', 'size', [100 100]);
%!   picture = double(imread(file)) / 255;
%!   centre = squeeze(picture(50, 50, :))';
%!   corner = squeeze(picture(20, 20, :))';
%!   assert(centre(1) > centre(3) + 0.3);          % the orange square, nearer the camera
%!   assert(abs(corner(1) - corner(3)) < 0.05);    % the grey one around it
%!   % Drawn in the other order (colours swap with it), the nearer square still wins.
%!   render_meshes_png(file, {v2, f2}, {v1, f1}, 'layout', 'overlay', 'size', [100 100]);
%!   picture = double(imread(file)) / 255;
%!   centre = squeeze(picture(50, 50, :))';
%!   corner = squeeze(picture(20, 20, :))';
%!   assert(abs(centre(1) - centre(3)) < 0.05);
%!   assert(corner(1) > corner(3) + 0.3);
%!   render_meshes_png(file, {v1, f1}, {v2, f2}, 'size', [100 200]);
%!   picture = double(imread(file)) / 255;
%!   covered = any(picture < 0.99, 3);
%!   assert(nnz(covered(:, 1:100)) > 3 * nnz(covered(:, 101:200)));
%!   assert(nnz(covered(:, 101:200)) > 100);
%! unwind_protect_cleanup
%!   delete(file);
%! end_unwind_protect

%!test
%! % A real scan from two sides, a third of it without values: runs headless and colours a large
%! % part of the picture with many distinct colours.
%! [v, f] = mesh_read(repository_file('data/lion-head.off'));
%! d = double(v(:, 2));
%! d(1:3:end) = NaN;
%! file = [tempname() '.png'];
%! unwind_protect
%!   render_meshes_png(file, {v, f, d}, {v, f, d}, 'view', [90 20], 'size', [200 300]);
%!   picture = imread(file);
%!   covered = any(picture < 250, 3);
%!   assert(nnz(covered) > 0.2 * 200 * 300);
%!   colours = unique(reshape(picture, [], 3), 'rows');
%!   assert(rows(colours) > 500);
%! unwind_protect_cleanup
%!   delete(file);
%! end_unwind_protect

%!test
%! % A single triangle (a size group of one triangle) is drawn like any other mesh.
%! file = [tempname() '.png'];
%! unwind_protect
%!   render_meshes_png(file, {single([0 0 0; 1 0 0; 0 1 0]), int32([0 1 2]), [0; 1; 2]}, 'size', [60 60]);
%!   picture = double(imread(file)) / 255;
%!   assert(nnz(any(picture < 0.99, 3)) > 100);
%! unwind_protect_cleanup
%!   delete(file);
%! end_unwind_protect

%!test
%! [v, f] = square(0, 1);
%! file = [tempname() '.png'];
%! expect_error(@() render_meshes_png(file), 'render_meshes_png:meshes');
%! expect_error(@() render_meshes_png(file, {v}), 'render_meshes_png:meshes');
%! expect_error(@() render_meshes_png(file, {v, f, [1 2]}), 'render_meshes_png:meshes');
%! expect_error(@() render_meshes_png(file, {v, f + 4}), 'vertex_normals:faceIndex');
%! expect_error(@() render_meshes_png(file, {v, f}, 'layout', 'stacked'), 'render_meshes_png:option');
%! expect_error(@() render_meshes_png(file, {v, f}, 'view'), 'render_meshes_png:option');
%! expect_error(@() render_meshes_png(file, {v, f}, 'size', [10 10]), 'render_meshes_png:option');
%! expect_error(@() render_meshes_png(file, {v, f}, 'colour', 1), 'render_meshes_png:option');
%! assert(~exist(file, 'file'));

%!test
%! % A picture that cannot be written whole (the file size limit stands in for a full disk) is an
%! % error, with warnings shown or switched off, and the previous picture stays as it was.
%! folder = tempname();
%! mkdir(folder);
%! unwind_protect
%!   target = fullfile(folder, 'head.png');
%!   imwrite(uint8(ones(4) * 7), target);
%!   code = sprintf(['addpath(''%s'');\n' ...
%!                   '[v, f] = mesh_read(meshreg_data(''head.off''));\n' ...
%!                   'for quiet = [false true]\n' ...
%!                   '  if quiet, warning(''off'', ''all''); end\n' ...
%!                   '  try\n' ...
%!                   '    render_meshes_png(''%s'', {v, f, double(v(:, 1))}, ''size'', [300 400]);\n' ...
%!                   '    printf(''REPLACED\\n'');\n' ...
%!                   '  catch err\n' ...
%!                   '    printf(''refused: %%s\\n'', err.message);\n' ...
%!                   '  end\n' ...
%!                   'end\n'], fileparts(which('render_meshes_png')), target);
%!   output = child_stdout('vertex_normals', code, 'trap "" XFSZ; ulimit -f 8;');
%!   assert(numel(strfind(output, 'refused: ')), 2, output);
%!   assert(isempty(strfind(output, 'REPLACED')), output);
%!   assert(imread(target), uint8(ones(4) * 7));
%!   listing = dir(folder);
%!   assert({listing(~[listing.isdir]).name}, {'head.png'});
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%! end_unwind_protect

%!test
%! % imwrite that only warns (as it does on a full disk) has failed, even when its file would
%! % read back: the previous picture stays.
%! [v, f] = square(0, 2);
%! folder = tempname();
%! shadow = tempname();
%! mkdir(folder);
%! mkdir(shadow);
%! unwind_protect
%!   good = fullfile(folder, 'good.png');
%!   render_meshes_png(good, {v, f, v(:, 1)}, 'size', [60 80]);
%!   target = fullfile(folder, 'picture.png');
%!   imwrite(uint8(ones(4) * 7), target);
%!   file = fopen(fullfile(shadow, 'imwrite.m'), 'w');
%!   fprintf(file, ['function imwrite(picture, name)\n' ...
%!                  '  copyfile(''%s'', name);\n' ...
%!                  '  warning(''test:writeBlob'', ''WriteBlob Failed'');\n' ...
%!                  'end\n'], good);
%!   fclose(file);
%!   state = warning('off', 'Octave:shadowed-function');
%!   addpath(shadow);
%!   warning(state);
%!   expect_error(@() render_meshes_png(target, {v, f, v(:, 1)}, 'size', [60 80]), ...
%!                'render_meshes_png:cannotWrite', 'WriteBlob Failed');
%!   rmpath(shadow);
%!   assert(imread(target), uint8(ones(4) * 7));
%!   listing = dir(folder);
%!   assert(sort({listing(~[listing.isdir]).name}), {'good.png', 'picture.png'});
%! unwind_protect_cleanup
%!   if any(strcmp(strsplit(path(), pathsep()), shadow))
%!     rmpath(shadow);
%!   end
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%!   rmdir(shadow, 's');
%! end_unwind_protect
