function [vertices, faces] = icosphere(subdivisions)
  % Unit sphere as a subdivided icosahedron: single vertices, zero-based int32 faces wound
  % counter-clockwise seen from outside.
  t = (1 + sqrt(5)) / 2;
  v = [-1 t 0; 1 t 0; -1 -t 0; 1 -t 0; 0 -1 t; 0 1 t; 0 -1 -t; 0 1 -t; ...
       t 0 -1; t 0 1; -t 0 -1; -t 0 1];
  f = [1 12 6; 1 6 2; 1 2 8; 1 8 11; 1 11 12; 2 6 10; 6 12 5; 12 11 3; 11 8 7; 8 2 9; ...
       4 10 5; 4 5 3; 4 3 7; 4 7 9; 4 9 10; 5 10 6; 3 5 12; 7 3 11; 9 7 8; 10 9 2];
  v = v ./ sqrt(sum(v .^ 2, 2));
  for s = 1:subdivisions
    edges = sort([f(:, [1 2]); f(:, [2 3]); f(:, [3 1])], 2);
    [unique_edges, ~, which] = unique(edges, 'rows');
    midpoints = (v(unique_edges(:, 1), :) + v(unique_edges(:, 2), :)) / 2;
    midpoints = midpoints ./ sqrt(sum(midpoints .^ 2, 2));
    m = size(f, 1);
    index = size(v, 1) + which;
    a = index(1:m); b = index(m + 1:2 * m); c = index(2 * m + 1:3 * m);
    f = [f(:, 1) a c; f(:, 2) b a; f(:, 3) c b; a b c];
    v = [v; midpoints];
  end
  vertices = single(v);
  faces = int32(f - 1);
end
