%BOUNDARY_VERTICES  Vertices on the boundary of an open triangle mesh.
%   B = BOUNDARY_VERTICES(F, N) returns an N x 1 logical vector that is true for every vertex on a
%   boundary edge of the triangles F (m x 3 zero-based vertex indices, as mesh_read returns them;
%   any numeric class holding whole numbers) over N vertices. A boundary edge is an edge that
%   exactly one triangle uses; the direction in which a triangle runs along it does not matter.
%   Edges shared by two triangles are inner edges, and so are the non-manifold edges shared by
%   three or more. A vertex that no triangle uses is not on the boundary; a closed mesh has none.
%   The registration leaves target vertices on a boundary out of its correspondences.
%
%   Errors (identifier: cause):
%     boundary_vertices:nlhs, :nrhs   more than 1 output, or not 2 inputs
%     boundary_vertices:count         N not a whole number >= 0
%     boundary_vertices:faces         F not a real m x 3 numeric matrix
%     boundary_vertices:faceIndex     an entry of F that is not a whole number in 0 .. N-1
%
%   Example:
%     F = int32([0 1 4; 0 4 3; 1 2 5; 1 5 4; 3 4 7; 3 7 6; 4 5 8; 4 8 7]);   % a 3 x 3 grid
%     b = boundary_vertices(F, 9);          % all but the centre vertex (row 5)
%     assert(isequal(b', [true(1, 4) false true(1, 4)]))
%     weights = single(~b);                 % e.g. leave the rim out of a fit
%
%   See also VERTEX_NORMALS, MESH_READ.
