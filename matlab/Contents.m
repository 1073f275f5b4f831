% meshreg: surface registration for MATLAB and GNU Octave.
%
% Registration loops (return new arrays; the inputs are never changed)
%   rigid_registration            - Rigid (optionally scaled) alignment of a floating mesh onto a target.
%   rigid_registration_options    - Default options of rigid_registration.
%   nonrigid_registration         - Non-rigid deformation of a floating mesh onto a target mesh.
%   nonrigid_registration_options - Default options of nonrigid_registration.
%   register_rigid                - The compiled rigid registration engine behind rigid_registration.
%   register_nonrigid             - The compiled non-rigid engine behind nonrigid_registration.
%   carry_over                    - Where other points of the template land after a registration.
%
% Compiled modules: one registration step each (OVERWRITE the arrays passed in)
%   point_match                   - Corresponding points from the k nearest target points.
%   match_trust                   - Inlier weight between 0 and 1 for every correspondence.
%   pose_fit                      - Weighted rigid (optionally scaled) fit, applied in place.
%   surface_warp                  - One visco-elastic deformation step, normals recomputed.
%
% Meshes (compiled)
%   mesh_read                     - Read a triangle mesh from an OBJ, PLY, OFF or STL file.
%   mesh_write                    - Write a triangle mesh as OBJ, PLY, OFF or STL.
%   mesh_decimate                 - Simplify a triangle mesh by quadric-error edge collapses.
%   surface_distance              - Exact distance of points to a triangle surface.
%   dense_correspondences         - Closest target triangle, barycentric weights and match per vertex.
%
% Mesh helpers
%   vertex_normals                - Unit vertex normals: unit face normals summed (compiled).
%   boundary_vertices             - Vertices on the boundary (rim) of an open mesh (compiled).
%   merge_options                 - Fill the fields an options struct leaves out with defaults.
%   write_file_atomically         - Write a file whole or not at all (temporary, then rename).
%   render_meshes_png             - PNG picture of meshes coloured per vertex, no display needed.
%   meshreg_report                - Interactive HTML report of a registration (meshreg program).
%
% Toolbox
%   meshreg_version               - The version the compiled modules were built from.
%   meshreg_threads               - Number of threads the compiled modules use.
%   meshreg_data                  - Full path of a demo mesh that comes with meshreg.
%
% The loops of the registration written module by module are in examples/ (module_loop_rigid,
% module_loop_nonrigid), for researchers who want to change a step.
%
% Points are N x 6 single rows [x y z nx ny nz]; faces M x 3 int32 with ZERO-BASED indices.
% Type "help NAME" for the calling form, the arguments, the errors and an example of each.
