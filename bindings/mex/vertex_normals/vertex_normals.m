%VERTEX_NORMALS  Unit vertex normals of a triangle mesh.
%   N = VERTEX_NORMALS(V, F) returns one unit normal per row of V (n x 3 positions), computed from
%   the triangles F (m x 3 zero-based vertex indices, as mesh_read returns them; int32 or any other
%   numeric class holding whole numbers).
%
%   At every vertex the unit normals of its triangles are summed and the sum is scaled to unit
%   length, whatever the triangles' areas. This is the one rule of the whole registration: the
%   non-rigid step recomputes the moving surface's normals the same way after every step. The
%   winding of F sets the side: a closed mesh whose triangles run counter-clockwise seen from
%   outside gets outward normals. A vertex that no triangle uses, or whose triangles have no area,
%   gets [0 0 0]. Sums in double precision; N has the class of V (single or double).
%
%   Errors (identifier: cause):
%     vertex_normals:nlhs, :nrhs    more than 1 output, or not 2 inputs
%     vertex_normals:positions      V not a real n x 3 single or double matrix
%     vertex_normals:faces          F not a real m x 3 numeric matrix
%     vertex_normals:faceIndex      an entry of F that is not a whole number in 0 .. n-1
%
%   Example:
%     V = single([1 0 0; -1 0 0; 0 1 0; 0 -1 0; 0 0 1; 0 0 -1]);   % an octahedron
%     F = int32([0 2 4; 2 1 4; 1 3 4; 3 0 4; 2 0 5; 1 2 5; 3 1 5; 0 3 5]);
%     N = vertex_normals(V, F);                                     % outward: N equals V
%     assert(max(abs(N(:) - V(:))) < 1e-6)
%     points = [V N];                                               % ready for the modules
%
%   See also BOUNDARY_VERTICES, MESH_READ.
