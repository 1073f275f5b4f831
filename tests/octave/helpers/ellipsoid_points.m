function points = ellipsoid_points(n, seed)
  % n points on an ellipsoid with semi-axes (3, 2, 1) and unit outward normals, as an n x 6 single
  % matrix; reproducible for a given seed.
  if nargin < 2
    seed = 7;
  end
  rand('seed', seed); randn('seed', seed);
  d = randn(n, 3);
  d = d ./ sqrt(sum(d .^ 2, 2));
  axes = [3 2 1];
  p = d .* axes;
  nrm = p ./ (axes .^ 2);
  nrm = nrm ./ sqrt(sum(nrm .^ 2, 2));
  points = single([p nrm]);
end
