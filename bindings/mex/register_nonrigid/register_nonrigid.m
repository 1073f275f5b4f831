%REGISTER_NONRIGID  The compiled non-rigid registration engine behind NONRIGID_REGISTRATION.
%   [V, STATS] = REGISTER_NONRIGID(FV, FF, TV, TF, OPTIONS) deforms the floating mesh (FV, FF) onto
%   the target mesh (TV, TF) with steps of symmetric correspondences, inlier weights and a
%   visco-elastic deformation whose stiffness falls over the steps. The same engine serves MATLAB,
%   Octave, Python and the meshreg command-line tool. Nothing the caller passes is changed. Most
%   callers use NONRIGID_REGISTRATION, which also accepts other numeric classes.
%   DEFAULTS = REGISTER_NONRIGID('defaults') returns every option with its default value.
%
%   Arguments and results:
%     FV, TV   n x 3 single  vertex positions (finite)
%     FF, TF   m x 3 int32   triangles as zero-based rows of FV (TV), in 0 .. n-1
%     OPTIONS  struct or []  any of the fields REGISTER_NONRIGID('defaults') lists
%     V        n x 3 single  the deformed floating vertices
%     STATS    struct        per affine round and step: iteration, rms, inlier_share,
%                            viscous_passes, elastic_passes, affine, seconds; stop_reason,
%                            final_inlier_share, warnings, failure
%
%   Errors (identifier: cause):
%     register_nonrigid:nlhs, :nrhs          more than 2 outputs, or another input count
%     register_nonrigid:argumentType         an argument of another class, or options not a struct
%     register_nonrigid:argumentSize         vertices not n x 3, faces not m x 3
%     nonrigid_registration:unknownOption    an option name the engine does not know
%     nonrigid_registration:optionValue      an option value out of its range
%     nonrigid_registration:nonFinite        NaN or Inf in a vertex
%     nonrigid_registration:faceIndex        a face index outside 0 .. n-1
%     nonrigid_registration:emptyMesh        a mesh without triangles
%     nonrigid_registration:tooFewVertices   fewer vertices than neighbours are searched
%     nonrigid_registration:landmarkCount    fewer than three landmark pairs (options fields
%                                         landmark_vertices, zero-based, and landmark_targets, k x 3)
%     nonrigid_registration:landmarkIndex    a landmark vertex outside 0 .. n-1
%     nonrigid_registration:landmarkOffSurface  a landmark point (options field landmark_points,
%                                         k x 3) more than 3 mean edge lengths from the surface
%     nonrigid_registration:landmarkCollinear  landmark points on one line or coinciding
%
%   Example:
%     [V, F] = mesh_read(meshreg_data('head.off'));
%     bumped = V + 0.01 * sin(10 * V(:, [2 3 1]));         % a small smooth deformation
%     [W, stats] = register_nonrigid(bumped, F, V, F, struct('verbose', false, 'iterations', 5));
%     disp(stats.stop_reason)
%
%   See also NONRIGID_REGISTRATION, NONRIGID_REGISTRATION_OPTIONS, REGISTER_RIGID.
