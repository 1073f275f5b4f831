% mesh_read and mesh_write called from Octave exactly as a user calls them.

%!shared V, F, N, head_file
%! head_file = repository_file('data/head.off');
%! [V, F] = mesh_read(head_file);
%! N = vertex_normals(V, F);

%!test
%! % The demo meshes: classes, sizes, zero-based faces, no normals in the files.
%! cases = {'data/head.off', 1487, 2918; 'data/lion-head.off', 8356, 16674};
%! for row = 1:rows(cases)
%!   [v, f, n] = mesh_read(repository_file(cases{row, 1}));
%!   assert(class(v), 'single'); assert(size(v), [cases{row, 2} 3]);
%!   assert(class(f), 'int32'); assert(size(f), [cases{row, 3} 3]);
%!   assert(min(f(:)), int32(0)); assert(max(f(:)), int32(cases{row, 2} - 1));
%!   assert(class(n), 'single'); assert(size(n), [0 3]);
%!   assert(all(isfinite(v(:))));
%! end

%!test
%! % Every format and encoding: positions, faces and (where the format has them) normals come back
%! % bit for bit. STL lists corners per facet: the reader merges them again in order of first use,
%! % so there the corners of every facet land on the same positions.
%! cases = {'.obj', 'ascii', true; '.ply', 'ascii', true; '.ply', 'binary', true;
%!          '.off', 'ascii', true; '.stl', 'ascii', false; '.stl', 'binary', false};
%! for row = 1:rows(cases)
%!   file = [tempname() cases{row, 1}];
%!   unwind_protect
%!     if cases{row, 3}
%!       mesh_write(file, V, F, N, cases{row, 2});
%!       [v, f, n] = mesh_read(file);
%!       assert(isequal(v, V) && isequal(f, F) && isequal(n, N), [cases{row, :}]);
%!     else
%!       mesh_write(file, V, F, cases{row, 2});
%!       [v, f, n] = mesh_read(file);
%!       assert(size(f), size(F));
%!       assert(size(v), size(V));
%!       assert(size(n), [0 3]);
%!       for k = 1:3
%!         assert(isequal(v(f(:, k) + 1, :), V(F(:, k) + 1, :)));
%!       end
%!     end
%!   unwind_protect_cleanup
%!     delete(file);
%!   end_unwind_protect
%! end

%!test
%! % Optional arguments: [] leaves normals or colours out, the encoding word may follow any of them.
%! file = [tempname() '.ply'];
%! unwind_protect
%!   calls = {{V, F}, {V, F, []}, {V, F, [], []}, {V, F, 'ASCII'}, {V, F, [], 'binary'}, ...
%!            {V, F, [], [], 'binary'}};
%!   for c = 1:numel(calls)
%!     mesh_write(file, calls{c}{:});
%!     [v, f, n] = mesh_read(file);
%!     assert(isequal(v, V) && isequal(f, F) && isequal(size(n), [0 3]));
%!   end
%!   mesh_write(file, V, F, N, [], 'binary');
%!   [v, f, n] = mesh_read(file);
%!   assert(isequal(n, N));
%! unwind_protect_cleanup
%!   delete(file);
%! end_unwind_protect

%!test
%! % Colours: single values from 0 to 1 are rounded to the same bytes that uint8 colours give.
%! c = single(rand(rows(V), 3));
%! c(1, :) = [0 0.5 1];
%! files = {[tempname() '.ply'], [tempname() '.ply'], [tempname() '.off'], [tempname() '.off']};
%! unwind_protect
%!   mesh_write(files{1}, V, F, [], c);
%!   mesh_write(files{2}, V, F, [], uint8(round(c * 255)));
%!   mesh_write(files{3}, V, F, N, c);
%!   mesh_write(files{4}, V, F, N, uint8(round(c * 255)));
%!   bytes = cellfun(@(name) fileread(name), files, 'UniformOutput', false);
%!   assert(strcmp(bytes{1}, bytes{2}) && strcmp(bytes{3}, bytes{4}));
%!   assert(~isempty(strfind(bytes{1}, 'property uchar red')));
%!   lines = strsplit(bytes{1}, "\n");
%!   first = lines{find(strcmp(lines, 'end_header')) + 1};
%!   assert(~isempty(regexp(first, ' 0 128 255$', 'once')), first);
%!   [v, f, n] = mesh_read(files{3});
%!   assert(isequal(v, V) && isequal(f, F) && isequal(n, N));
%! unwind_protect_cleanup
%!   cellfun(@delete, files);
%! end_unwind_protect

%!test
%! % Files that cannot be read: a clear identifier and a message naming the file.
%! folder = tempname(); mkdir(folder);
%! unwind_protect
%!   mkdir(fullfile(folder, 'directory.off'));
%!   rand('seed', 5);
%!   garbage = char(floor(rand(1, 5000) * 256));
%!   files = {
%!     'missing.ply', [], 'mesh_read:fileNotFound', 'does not exist'
%!     'directory.off', [], 'mesh_read:notAFile', 'is a directory'
%!     'empty.off', '', 'mesh_read:emptyFile', 'is empty'
%!     'garbage.off', garbage, 'mesh_read:malformed', 'as an OFF mesh'
%!     'garbage.ply', garbage, 'mesh_read:malformed', 'as a PLY mesh'
%!     'garbage.stl', garbage, 'mesh_read:malformed', 'STL'
%!     'garbage.obj', garbage, 'mesh_read:malformed', 'as an OBJ mesh'
%!     'comments.obj', sprintf('# nothing\n'), 'mesh_read:malformed', 'no vertices'
%!     'quad.off', sprintf('OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n4 0 1 2 3\n'), 'mesh_read:notTriangles', 'face 2 has 4 corners'
%!     'quad.obj', sprintf('v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n'), 'mesh_read:notTriangles', 'face 1 has 4 corners'
%!     'cut.off', sprintf('OFF\n100 200 0\n0 0 0\n1 0 0\n'), 'mesh_read:malformed', 'ends early'
%!     'range.off', sprintf('OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n'), 'mesh_read:malformed', 'names a vertex'
%!     'mesh.txt', 'text', 'mesh_read:format', '.obj, .ply, .off or .stl'
%!   };
%!   for row = 1:rows(files)
%!     name = fullfile(folder, files{row, 1});
%!     if ischar(files{row, 2})
%!       fid = fopen(name, 'w'); fwrite(fid, files{row, 2}); fclose(fid);
%!     end
%!     expect_error(@() mesh_read(name), files{row, 3}, files{row, 4});
%!     expect_error(@() mesh_read(name), files{row, 3}, name);
%!   end
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%! end_unwind_protect

%!test
%! % Malformed files: the reader's message arrives whole, after the module's name.
%! folder = tempname(); mkdir(folder);
%! unwind_protect
%!   files = {
%!     'nan.obj', sprintf('v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n'), ...
%!     'could not be read as an OBJ mesh: line 2: coordinate 1 of vertex 2 (''nan'') is not finite.'
%!     'cut.stl', [uint8('binary') zeros(1, 74, 'uint8') typecast(uint32(2), 'uint8') zeros(1, 70, 'uint8')], ...
%!     ['could not be read as an STL mesh: facet 2 of 2 at byte 134: the data ends early: ' ...
%!      'the file has 154 bytes, its facet count needs 184.']
%!     'extra.off', sprintf('OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n0 0 1\n'), ...
%!     ['could not be read as an OFF mesh: line 7: the file goes on after the 3 vertices and 1 ' ...
%!      'face its header lists.']
%!   };
%!   for row = 1:rows(files)
%!     name = fullfile(folder, files{row, 1});
%!     fid = fopen(name, 'w'); fwrite(fid, files{row, 2}); fclose(fid);
%!     try
%!       mesh_read(name);
%!       error('no error raised');
%!     catch err
%!       assert(err.identifier, 'mesh_read:malformed');
%!       assert(err.message, ['mesh_read: File ''' name ''' ' files{row, 3}]);
%!     end
%!   end
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%! end_unwind_protect

%!test
%! % Argument errors of mesh_read.
%! expect_error(@() mesh_read(), 'mesh_read:nrhs');
%! expect_error(@() mesh_read(head_file, head_file), 'mesh_read:nrhs');
%! try
%!   [a, b, c, d] = mesh_read(head_file);
%!   error('no error raised');
%! catch err
%!   assert(err.identifier, 'mesh_read:nlhs');
%! end
%! bad = {1, 'mesh_read:argumentType', 'got a 1 x 1 double matrix'
%!        {head_file}, 'mesh_read:argumentType', 'cell'
%!        '', 'mesh_read:argumentSize', 'char row vector'
%!        [head_file; head_file], 'mesh_read:argumentSize', '2 x'
%!        ['data' char(0) '.off'], 'mesh_read:argumentType', 'NUL'};
%! for row = 1:rows(bad)
%!   expect_error(@() mesh_read(bad{row, 1}), bad{row, 2}, bad{row, 3});
%! end

%!test
%! % Argument errors of mesh_write: nothing is written.
%! file = [tempname() '.ply'];
%! n = rows(V);
%! good = {file, V, F};
%! bad = {
%!   2, double(V), 'mesh_write:argumentType', 'Argument 2 (positions) must be an N x 3 single matrix; got a 1487 x 3 double matrix.'
%!   2, V(:, 1:2), 'mesh_write:argumentSize', 'Argument 2 (positions)'
%!   2, [V(1:end-1, :); NaN 0 0], 'mesh_write:nonFinite', 'Argument 2 (positions)'
%!   3, double(F), 'mesh_write:argumentType', 'Argument 3 (faces) must be an M x 3 int32 matrix'
%!   3, F(:, 1:2), 'mesh_write:argumentSize', 'Argument 3 (faces)'
%!   3, F + 1, 'mesh_write:faceIndex', 'from 0 to N - 1'
%!   3, [F; -1 0 1], 'mesh_write:faceIndex', 'is -1'
%!   1, 7, 'mesh_write:argumentType', 'Argument 1 (file name)'
%!   1, [tempname() '.vtk'], 'mesh_write:format', 'no known mesh extension'
%!   1, [tempname() '/no/such/folder.ply'], 'mesh_write:cannotWrite', 'could not be written'
%!   1, tempdir(), 'mesh_write:format', 'has no known mesh extension'
%! };
%! for row = 1:rows(bad)
%!   args = good;
%!   args{bad{row, 1}} = bad{row, 2};
%!   expect_error(@() mesh_write(args{:}), bad{row, 3}, bad{row, 4});
%!   assert(~exist(file, 'file'));
%! end
%! extra = {
%!   {N(1:end-1, :)}, 'mesh_write:argumentSize', 'Argument 4 (normals) must be a 1487 x 3 single matrix; got a 1486 x 3 single matrix.'
%!   {double(N)}, 'mesh_write:argumentType', 'Argument 4 (normals)'
%!   {[N(1:end-1, :); Inf 0 0]}, 'mesh_write:nonFinite', 'Argument 4 (normals)'
%!   {[], ones(n, 3)}, 'mesh_write:argumentType', 'single (0 to 1) or uint8'
%!   {[], ones(n, 3, 'single') * 1.5}, 'mesh_write:colourRange', 'from 0 to 1'
%!   {[], NaN(n, 3, 'single')}, 'mesh_write:colourRange', 'is nan'
%!   {[], ones(n, 4, 'uint8')}, 'mesh_write:argumentSize', 'Argument 5 (colours)'
%!   {'zip'}, 'mesh_write:encoding', 'Argument 4 (encoding) must be ''ascii'' or ''binary'''
%!   {[], [], 3}, 'mesh_write:argumentType', 'Argument 6 (encoding)'
%!   {[], [], "binary "}, 'mesh_write:encoding', 'Argument 6'
%! };
%! for row = 1:rows(extra)
%!   expect_error(@() mesh_write(file, V, F, extra{row, 1}{:}), extra{row, 2}, extra{row, 3});
%!   assert(~exist(file, 'file'));
%! end
%! formats = {'.obj', {V, F, 'binary'}, 'mesh_write:encoding'
%!            '.off', {V, F, 'binary'}, 'mesh_write:encoding'
%!            '.stl', {V, F, N}, 'mesh_write:unsupported'
%!            '.obj', {V, F, [], ones(n, 3, 'uint8')}, 'mesh_write:unsupported'};
%! for row = 1:rows(formats)
%!   other = [tempname() formats{row, 1}];
%!   expect_error(@() mesh_write(other, formats{row, 2}{:}), formats{row, 3});
%!   assert(~exist(other, 'file'));
%! end
%! folder = [tempname() '.ply'];
%! mkdir(folder);
%! expect_error(@() mesh_write(folder, V, F), 'mesh_write:notAFile', 'is a directory');
%! rmdir(folder);
%! expect_error(@() mesh_write(file, V), 'mesh_write:nrhs');
%! expect_error(@() mesh_write(file, V, F, [], [], 'ascii', 1), 'mesh_write:nrhs');
%! try
%!   x = mesh_write(file, V, F);
%!   error('no error raised');
%! catch err
%!   assert(err.identifier, 'mesh_write:nlhs');
%! end
%! assert(~exist(file, 'file'));

%!test
%! % The arrays passed to mesh_write are never changed.
%! v = fresh(V); f = fresh(F); n = fresh(N);
%! file = [tempname() '.off'];
%! unwind_protect
%!   mesh_write(file, v, f, n);
%!   expect_unchanged({V, F, N}, {v, f, n});
%! unwind_protect_cleanup
%!   delete(file);
%! end_unwind_protect

%!test
%! % A full disk: the write is reported, and the previous file stays whole. A child Octave whose
%! % files may not grow past 64 KiB (the shell ignores SIGXFSZ, so the write fails with EFBIG)
%! % writes the head over a small mesh in every format.
%! folder = tempname();
%! mkdir(folder);
%! unwind_protect
%!   for extension = {'.obj', '.ply', '.off', '.stl'}
%!     file = fullfile(folder, ['head' extension{1}]);
%!     mesh_write(file, single([0 0 0; 1 0 0; 0 1 0]), int32([0 1 2]));
%!     code = sprintf(['[V, F] = mesh_read(''%s''); try, mesh_write(''%s'', V, F); ' ...
%!                     'printf(''written\\n''); catch err, printf(''%%s\\n'', err.identifier); end'], ...
%!                    repository_file('data/head.off'), file);
%!     output = child_stdout('mesh_write', code, 'ulimit -f 64; trap "" XFSZ;');
%!     assert(strtrim(output), 'mesh_write:cannotWrite');
%!     [v, f] = mesh_read(file);
%!     assert(rows(f), 1);
%!     listing = dir(folder);
%!     assert(isempty(strfind([listing.name], '.tmp-')), 'a temporary file was left behind');
%!   end
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%! end_unwind_protect

%!test
%! % What is no regular file is neither read nor written over.
%! folder = tempname();
%! mkdir(folder);
%! unwind_protect
%!   symlink('/dev/zero', fullfile(folder, 'zero.ply'));
%!   expect_error(@() mesh_read(fullfile(folder, 'zero.ply')), 'mesh_read:notAFile', 'not a regular file');
%!   assert(system(sprintf('mkfifo "%s"', fullfile(folder, 'pipe.obj'))), 0);
%!   expect_error(@() mesh_read(fullfile(folder, 'pipe.obj')), 'mesh_read:notAFile', 'not a regular file');
%!   symlink('/dev/full', fullfile(folder, 'full.obj'));
%!   expect_error(@() mesh_write(fullfile(folder, 'full.obj'), V, F), 'mesh_write:cannotWrite', 'not a regular file');
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%! end_unwind_protect
