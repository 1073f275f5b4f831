function q = registration_quality(vertices, truth, target_vertices, target_faces, diagonal)
% Mean and 95th-percentile distance of the vertices to the target surface, and their mean error
% against the true positions, each in percent of the target's bounding-box diagonal.
  d = sort(surface_distance(single(vertices), target_vertices, target_faces));
  q.mean = 100 * mean(d) / diagonal;
  q.p95 = 100 * d(max(1, ceil(0.95 * numel(d)))) / diagonal;
  q.truth = 100 * mean(sqrt(sum((double(vertices) - double(truth)) .^ 2, 2))) / diagonal;
end
