function [features, faces] = icosphere_mesh(subdivisions, radius)
  % A closed triangle mesh: an icosahedron whose faces are split into four, `subdivisions` times,
  % projected onto a sphere of the given radius (12, 42, 162, 642, 2562, ... points). Returns the
  % N x 6 single features (positions, unit outward normals) and the M x 3 int32 faces of
  % zero-based rows, wound counter-clockwise seen from outside.
  if nargin < 2
    radius = 1;
  end
  t = (1 + sqrt(5)) / 2;
  p = [-1 t 0; 1 t 0; -1 -t 0; 1 -t 0; 0 -1 t; 0 1 t; 0 -1 -t; 0 1 -t; ...
       t 0 -1; t 0 1; -t 0 -1; -t 0 1];
  f = [1 12 6; 1 6 2; 1 2 8; 1 8 11; 1 11 12; 2 6 10; 6 12 5; 12 11 3; 11 8 7; 8 2 9; ...
       4 10 5; 4 5 3; 4 3 7; 4 7 9; 4 9 10; 5 10 6; 3 5 12; 7 3 11; 9 7 8; 10 9 2];
  p = p ./ sqrt(sum(p .^ 2, 2));
  for s = 1:subdivisions
    % One midpoint per edge, shared by the two faces on it.
    edges = [f(:, [1 2]); f(:, [2 3]); f(:, [3 1])];
    [unique_edges, ~, which] = unique(sort(edges, 2), 'rows');
    m = p(unique_edges(:, 1), :) + p(unique_edges(:, 2), :);
    m = m ./ sqrt(sum(m .^ 2, 2));
    mid = size(p, 1) + reshape(which, [], 3);  % midpoints of edges ab, bc, ca of every face
    p = [p; m];
    f = [f(:, 1) mid(:, 1) mid(:, 3); f(:, 2) mid(:, 2) mid(:, 1); ...
         f(:, 3) mid(:, 3) mid(:, 2); mid(:, 1) mid(:, 2) mid(:, 3)];
  end
  features = single([radius * p p]);
  faces = int32(f - 1);
end
