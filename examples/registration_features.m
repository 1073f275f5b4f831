function [floating, target, frame] = registration_features(floating_vertices, floating_faces, ...
                                                          target_vertices, target_faces)
%REGISTRATION_FEATURES  The n x 6 point matrices a registration loop hands to the modules.
%   [F, T, FRAME] = REGISTRATION_FEATURES(FV, FF, TV, TF) returns single [positions normals] of
%   both meshes in the frame the engine computes in: positions minus FRAME.origin (the target's
%   centroid), times FRAME.scale (1 / the target's mean edge length).
%
%   The modules compare positions with unit normals and bound their noise estimate to 0.1 .. 10,
%   which suits scans with a point spacing of about one unit; in this frame a scan in any unit
%   behaves like that, and centring keeps single precision exact far from the origin. Go back
%   with P / FRAME.scale + FRAME.origin.
  frame.origin = mean(double(target_vertices), 1);
  frame.scale = 1 / mean_edge_length(target_vertices, target_faces);
  into = @(v) single((double(v) - frame.origin) * frame.scale);
  floating = [into(floating_vertices), vertex_normals(single(floating_vertices), floating_faces)];
  target = [into(target_vertices), vertex_normals(single(target_vertices), target_faces)];
end
