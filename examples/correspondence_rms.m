function value = correspondence_rms(floating, corresponding, weights)
%CORRESPONDENCE_RMS  Weighted root-mean-square distance between points and their correspondences.
%   VALUE = CORRESPONDENCE_RMS(F, C, W) with F and C N x 6 (or N x 3) and W N x 1: each squared
%   position distance counts with its weight. NaN when every weight is 0.
  squared = sum((double(floating(:, 1:3)) - double(corresponding(:, 1:3))) .^ 2, 2);
  total = sum(double(weights));
  if total > 0
    value = sqrt(sum(double(weights) .* squared) / total);
  else
    value = NaN;
  end
end
