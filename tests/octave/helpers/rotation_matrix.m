function r = rotation_matrix(angle, axis)
  % Rotation by angle (radians) about axis, right-handed.
  a = axis(:) / norm(axis);
  k = [0 -a(3) a(2); a(3) 0 -a(1); -a(2) a(1) 0];
  r = eye(3) + sin(angle) * k + (1 - cos(angle)) * k * k;
end
