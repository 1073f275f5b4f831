%MESH_WRITE  Write a triangle mesh as OBJ, PLY, OFF or STL.
%   MESH_WRITE(PATH, V, F) writes positions V and faces F to the file PATH through OpenMesh's
%   writers; the format is chosen by the extension (case ignored).
%   MESH_WRITE(PATH, V, F, NORMALS) also writes vertex normals.
%   MESH_WRITE(PATH, V, F, NORMALS, COLOURS) also writes vertex colours; [] leaves either out.
%   MESH_WRITE(..., ENCODING) with a last argument 'ascii' (the default) or 'binary' (PLY and
%   STL only). Nothing is returned and nothing the caller passes is changed.
%
%   Arguments:
%     PATH      1 x L char    the file name; only ever used as a file name
%     V         n x 3 single  vertex positions (finite)
%     F         m x 3 int32   triangles as zero-based rows of V, in 0 .. n-1
%     NORMALS   n x 3 single  vertex normals (finite); OBJ, PLY, OFF (NOFF); or []
%     COLOURS   n x 3         single from 0 to 1, or uint8; PLY and OFF (COFF) only; or []
%     ENCODING  'ascii' or 'binary'
%   ASCII files carry 9 significant digits, so positions and normals read back bit for bit
%   (OBJ: 16 decimals). STL keeps corner positions per facet, no vertex list and no normals.
%
%   Errors (identifier: cause); nothing is written on a rejected call:
%     mesh_write:nlhs          an output was requested
%     mesh_write:nrhs          fewer than 3 or more than 6 inputs
%     mesh_write:argumentType  an argument of another class, complex or sparse
%     mesh_write:argumentSize  a shape other than the ones above
%     mesh_write:fileName      PATH is empty or holds a NUL character
%     mesh_write:format        no known extension
%     mesh_write:encoding      an encoding word other than 'ascii' or 'binary', or binary OBJ/OFF
%     mesh_write:unsupported   normals for STL, colours for STL or OBJ
%     mesh_write:nonFinite     NaN or Inf in V or NORMALS
%     mesh_write:faceIndex     a face index outside 0 .. n-1
%     mesh_write:colourRange   single colours outside 0 .. 1
%     mesh_write:notAFile      PATH is a directory
%     mesh_write:cannotWrite   the file could not be written
%
%   Example:
%     V = single([0 0 0; 1 0 0; 0 1 0; 0 0 1]);           % a tetrahedron
%     F = int32([0 2 1; 0 1 3; 0 3 2; 1 2 3]);
%     N = single(V - 0.25); N = N ./ sqrt(sum(N .^ 2, 2)); % unit normals away from the centre
%     C = uint8([255 0 0; 0 255 0; 0 0 255; 255 255 255]);
%     file = [tempname() '.off'];
%     mesh_write(file, V, F, N, C);                         % NOFF with colours, ASCII
%     [V2, F2, N2] = mesh_read(file);
%     assert(isequal(V2, V) && isequal(F2, F) && isequal(N2, N))
%     delete(file);
%
%   See also MESH_READ, VERTEX_NORMALS, RENDER_MESHES_PNG.
