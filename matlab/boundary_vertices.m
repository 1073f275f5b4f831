function b = boundary_vertices(F, n)
%BOUNDARY_VERTICES  Vertices on the boundary of an open triangle mesh.
%   b = boundary_vertices(F, n) returns an n x 1 logical vector that is true for every vertex on
%   a boundary edge of the triangles F (m x 3 zero-based vertex indices, as mesh_read returns
%   them) over n vertices. A boundary edge is an edge that exactly one triangle uses; the
%   direction in which a triangle runs along it does not matter. Edges shared by two triangles
%   are inner edges, and so are the non-manifold edges shared by three or more. A vertex that no
%   triangle uses is not on the boundary. A closed mesh has no boundary vertices.
%
%   Typical use: leave the rim of a scan out of the registration weights,
%
%      [V, F] = mesh_read('data/head.off');
%      rim = boundary_vertices(F, size(V, 1));
%      weights = single(~rim);
%
%   See also VERTEX_NORMALS, MESH_READ.

  if ~isnumeric(n) || ~isscalar(n) || ~isreal(n) || n < 0 || n ~= round(n)
    error('boundary_vertices:count', 'n must be the number of vertices, a whole number >= 0.');
  end
  if ~isnumeric(F) || ~isreal(F) || ndims(F) ~= 2 || size(F, 2) ~= 3
    error('boundary_vertices:faces', 'F must be a real m x 3 matrix of zero-based vertex indices.');
  end
  I = double(F) + 1;
  if any(I(:) ~= round(I(:))) || any(I(:) < 1) || any(I(:) > n)
    error('boundary_vertices:faceIndex', ...
          'F must hold whole numbers from 0 to %d (zero-based indices of the %d vertices).', ...
          n - 1, n);
  end

  b = false(n, 1);
  if isempty(I)
    return;
  end
  % Every edge as (smaller, larger) vertex; count how many triangles use each.
  E = sort([I(:, [1 2]); I(:, [2 3]); I(:, [3 1])], 2);
  [edges, ~, which] = unique(E, 'rows');
  uses = accumarray(which(:), 1, [size(edges, 1) 1]);
  rim = edges(uses == 1, :);
  b(rim(:)) = true;
end
