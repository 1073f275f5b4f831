%MESH_READ  Read a triangle mesh from an OBJ, PLY, OFF or STL file.
%   [V, F, N] = MESH_READ(PATH) reads the file PATH exactly as written, or refuses it; the format
%   is chosen by the extension (.obj, .ply ASCII or binary, .off, .stl ASCII or binary; case
%   ignored). Nothing the caller passes is changed.
%
%   Arguments and results:
%     PATH   1 x L char    the file name; only ever used as a file name
%     V      n x 3 single  vertex positions
%     F      m x 3 int32   triangles as zero-based rows of V (order and winding as in the file)
%     N      n x 3 single  the file's vertex normals, or 0 x 3 when it has none (STL never has)
%   STL stores corners per facet: equal positions become one vertex, numbered in order of first
%   use. Faces with other than three corners are an error; nothing is triangulated. An error
%   names the file, the line (or element and byte) and the cause; docs/mesh_files.md lists them.
%
%   Errors (identifier: cause):
%     mesh_read:nlhs           more than 3 outputs
%     mesh_read:nrhs           not exactly 1 input
%     mesh_read:argumentType   PATH is not a char array
%     mesh_read:argumentSize   PATH is not a 1 x L row
%     mesh_read:fileName       PATH is empty or holds a NUL character
%     mesh_read:format         no known extension
%     mesh_read:fileNotFound   the file does not exist
%     mesh_read:notAFile       PATH is a directory
%     mesh_read:unreadable     the file cannot be opened
%     mesh_read:emptyFile      the file is empty
%     mesh_read:malformed      not a valid mesh of its format: a value that is not a finite
%                              single, data that ends early or goes on past its counts, a face
%                              naming a vertex the file does not have, a malformed header
%     mesh_read:notTriangles   a face with other than three corners
%
%   Example:
%     V = single([0 0 0; 1 0 0; 0 1 0; 0 0 1]);           % a tetrahedron
%     F = int32([0 2 1; 0 1 3; 0 3 2; 1 2 3]);             % zero-based, facing outwards
%     file = [tempname() '.ply'];
%     mesh_write(file, V, F, [], 'binary');
%     [V2, F2, N2] = mesh_read(file);
%     assert(isequal(V2, V) && isequal(F2, F))             % bit for bit
%     size(N2)                                             % 0 x 3: no normals were written
%     delete(file);
%
%   See also MESH_WRITE, VERTEX_NORMALS, BOUNDARY_VERTICES.
