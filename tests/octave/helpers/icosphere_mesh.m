function [features, faces] = icosphere_mesh(subdivisions, radius)
  % The icosphere of the given radius as N x 6 single features (positions, unit outward normals)
  % with its M x 3 int32 zero-based faces, wound counter-clockwise seen from outside.
  if nargin < 2
    radius = 1;
  end
  [vertices, faces] = icosphere(subdivisions);
  features = [radius * vertices, vertices];
end
