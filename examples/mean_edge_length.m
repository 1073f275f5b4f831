function length = mean_edge_length(vertices, faces)
%MEAN_EDGE_LENGTH  Mean length of the triangle edges of a mesh.
%   L = MEAN_EDGE_LENGTH(V, F) with V n x 3 positions and F m x 3 zero-based faces; interior edges
%   count once per triangle that has them.
  corners = double(faces) + 1;
  v = double(vertices);
  edges = [corners(:, [1 2]); corners(:, [2 3]); corners(:, [3 1])];
  length = mean(sqrt(sum((v(edges(:, 1), :) - v(edges(:, 2), :)) .^ 2, 2)));
end
