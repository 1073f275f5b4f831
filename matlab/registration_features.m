function [floating, target, unit] = registration_features(floating_vertices, floating_faces, ...
                                                          target_vertices, target_faces)
%REGISTRATION_FEATURES  The n x 6 point matrices the registration loops hand to the modules.
%   [F, T, UNIT] = REGISTRATION_FEATURES(FV, FF, TV, TF) returns single [positions normals] of
%   both meshes, with the positions multiplied by UNIT = 1 / (mean edge length of the target).
%
%   The modules compare positions with unit normals and bound their noise estimate to 0.1 .. 10,
%   which suits scans with a point spacing of about one unit (millimetres for faces and bodies).
%   In this frame a scan in any unit behaves like that; divide positions by UNIT to go back.
  unit = 1 / mean_edge_length(target_vertices, target_faces);
  floating = single([unit * double(floating_vertices), ...
                     vertex_normals(floating_vertices, floating_faces)]);
  target = single([unit * double(target_vertices), vertex_normals(target_vertices, target_faces)]);
end
