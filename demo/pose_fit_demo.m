% Aligns a rotated, scaled and shifted copy of a point set with pose_fit and prints the recovered
% transformation beside the true one. Run with build/mex on the path (make demo does this).

n = 5000;
rand('seed', 1); randn('seed', 1);
d = randn(n, 3); d = d ./ sqrt(sum(d .^ 2, 2));
positions = d .* [3 2 1];
normals = positions ./ ([3 2 1] .^ 2); normals = normals ./ sqrt(sum(normals .^ 2, 2));
floating = single([positions normals]);

angle = 35 * pi / 180; axis = [1; 2; 2] / 3;
k = [0 -axis(3) axis(2); axis(3) 0 -axis(1); -axis(2) axis(1) 0];
rotation = eye(3) + sin(angle) * k + (1 - cos(angle)) * k * k;
scale = 1.25; shift = [4; -2; 1.5];
truth = [scale * rotation shift; 0 0 0 1];

target = floating;
target(:, 1:3) = single((scale * rotation * positions' + shift)');
target(:, 4:6) = single((rotation * normals')');
target(:, 1:3) = target(:, 1:3) + single(0.002 * randn(n, 3));   % a little measurement noise

moved = floating + single(0);            % pose_fit overwrites its first argument
fitted = zeros(4, 'single');             % ... and its fourth
weights = ones(n, 1, 'single');
tic; pose_fit(moved, target, weights, fitted, true); elapsed = toc;

printf('pose_fit on %d points with noise 0.002, %.1f ms\n\n', n, 1000 * elapsed);
printf('%-36s   %s\n', 'recovered transformation', 'true transformation');
for r = 1:4
  printf('%8.4f %8.4f %8.4f %8.4f   %8.4f %8.4f %8.4f %8.4f\n', fitted(r, :), truth(r, :));
end
rms = sqrt(mean(sum((moved(:, 1:3) - target(:, 1:3)) .^ 2, 2)));
printf('\nRMS distance to the target after the fit: %.5f\n', rms);
printf('recovered scale %.5f (true %.5f), rotation error %.4f degrees\n', ...
       norm(fitted(1:3, 1)), scale, ...
       acosd(min(1, (trace(double(fitted(1:3, 1:3))' * rotation / norm(fitted(1:3, 1))) - 1) / 2)));
