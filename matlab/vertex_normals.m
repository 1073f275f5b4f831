function N = vertex_normals(V, F)
%VERTEX_NORMALS  Unit vertex normals of a triangle mesh, weighted by triangle area.
%   N = vertex_normals(V, F) returns one unit normal per row of V (n x 3 positions), computed
%   from the triangles F (m x 3 zero-based vertex indices, as mesh_read returns them; int32 or
%   any other numeric class holding whole numbers).
%
%   Each triangle (a, b, c) contributes its cross product (b - a) x (c - a) to its three corners:
%   a vector normal to the triangle whose length is twice its area, so larger triangles weigh
%   more. The sum at each vertex is scaled to unit length. The winding of F sets the side: a
%   closed mesh whose triangles run counter-clockwise seen from outside gets outward normals.
%   A vertex that no triangle uses, or whose triangles have no area, gets the normal [0 0 0].
%
%   The sums are formed in double precision; N has the class of V (single for V from
%   mesh_read), so it can go straight into the normal columns of an n x 6 point matrix:
%
%      [V, F] = mesh_read('data/head.off');
%      points = [V vertex_normals(V, F)];
%
%   See also BOUNDARY_VERTICES, MESH_READ.

  if ~isnumeric(V) || ~isreal(V) || ndims(V) ~= 2 || size(V, 2) ~= 3
    error('vertex_normals:positions', 'V must be a real n x 3 matrix of vertex positions.');
  end
  n = size(V, 1);
  I = face_rows(F, n, 'vertex_normals');

  P = double(V);
  c = cross(P(I(:, 2), :) - P(I(:, 1), :), P(I(:, 3), :) - P(I(:, 1), :), 2);
  S = zeros(n, 3);
  for corner = 1:3
    for d = 1:3
      S(:, d) = S(:, d) + accumarray(I(:, corner), c(:, d), [n 1]);
    end
  end
  len = sqrt(sum(S .^ 2, 2));
  used = len > 0;
  S(used, :) = S(used, :) ./ repmat(len(used), 1, 3);
  N = cast(S, class(V));
end

function I = face_rows(F, n, caller)
  % One-based rows of the corners, checked against the n vertices.
  if ~isnumeric(F) || ~isreal(F) || ndims(F) ~= 2 || size(F, 2) ~= 3
    error([caller ':faces'], 'F must be a real m x 3 matrix of zero-based vertex indices.');
  end
  I = double(F) + 1;
  if any(I(:) ~= round(I(:))) || any(I(:) < 1) || any(I(:) > n)
    error([caller ':faceIndex'], ...
          'F must hold whole numbers from 0 to %d (zero-based indices of the %d vertices).', ...
          n - 1, n);
  end
  I = reshape(I, [], 3);
end
