%REGISTER_RIGID  The compiled rigid registration engine behind RIGID_REGISTRATION.
%   [T, V, STATS] = REGISTER_RIGID(FV, FF, TV, TF, OPTIONS) registers the floating mesh (FV, FF)
%   onto the target mesh (TV, TF) with rounds of symmetric correspondences, inlier weights and a
%   weighted similarity fit, until a round moves no point by more than the tolerance. The same
%   engine serves MATLAB, Octave, Python and the meshreg command-line tool. Nothing the caller
%   passes is changed. Most callers use RIGID_REGISTRATION, which also accepts other numeric
%   classes and fills in the defaults.
%   DEFAULTS = REGISTER_RIGID('defaults') returns every option with its default value.
%
%   Arguments and results:
%     FV, TV   n x 3 single  vertex positions (finite)
%     FF, TF   m x 3 int32   triangles as zero-based rows of FV (TV), in 0 .. n-1
%     OPTIONS  struct or []  any of the fields REGISTER_RIGID('defaults') lists
%     T        4 x 4 double  the transformation: V = (T(1:3, 1:3) * FV' + T(1:3, 4))'
%     V        n x 3 single  the registered floating vertices
%     STATS    struct        per round: iteration, rms, inlier_share, seconds (column vectors);
%                            stop_reason, final_inlier_share, warnings, failure
%
%   Errors (identifier: cause):
%     register_rigid:nlhs, :nrhs            more than 3 outputs, or another input count
%     register_rigid:argumentType           an argument of another class, or options not a struct
%     register_rigid:argumentSize           vertices not n x 3, faces not m x 3
%     rigid_registration:unknownOption      an option name the engine does not know
%     rigid_registration:optionValue        an option value out of its range
%     rigid_registration:nonFinite          NaN or Inf in a vertex
%     rigid_registration:faceIndex          a face index outside 0 .. n-1
%     rigid_registration:emptyMesh          a mesh without triangles
%     rigid_registration:tooFewVertices     fewer vertices than neighbours are searched
%     rigid_registration:landmarkCount    fewer than three landmark pairs (options fields
%                                         landmark_vertices, zero-based, and landmark_targets, k x 3)
%     rigid_registration:landmarkIndex    a landmark vertex outside 0 .. n-1
%     rigid_registration:landmarkOffSurface  a landmark point (options field landmark_points,
%                                         k x 3) more than 3 mean edge lengths from the surface
%     rigid_registration:landmarkCollinear  landmark points on one line or coinciding
%
%   Example:
%     [V, F] = mesh_read(meshreg_data('head.off'));
%     moved = V * 1.1 + 5;                                 % scaled and shifted
%     [T, R, stats] = register_rigid(moved, F, V, F, struct('verbose', false));
%     disp(stats.stop_reason)
%
%   See also RIGID_REGISTRATION, RIGID_REGISTRATION_OPTIONS, REGISTER_NONRIGID.
