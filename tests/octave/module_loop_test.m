% The module-by-module loops of examples/ against the compiled engine behind rigid_registration
% and nonrigid_registration: the same steps in the same order of operations, so the same bits.

%!shared root, v, f, moved
%! root = fileparts(fileparts(pwd()));
%! addpath(fullfile(root, 'examples'));
%! [v, f] = icosphere(3);
%! d = double(v);
%! v = single(d .* (1 + 0.25 * sin(3 * d(:, 1)) .* cos(2 * d(:, 2)) + 0.2 * d(:, 3) .^ 2) .* [1.4 1 0.8]);
%! moved = single((1.1 * rotation_matrix(0.2, [1 2 -1]) * double(v)' + [0.3; -0.2; 0.1])');

%!test
%! % Rigid: the same rounds, transformation, vertices and statistics, bit for bit (the loop
%! % moves by each round's own fit, as the engine does without acceleration).
%! options = struct('verbose', false, 'iterations', 20, 'global_start', false, 'acceleration', false);
%! [t_loop, v_loop, s_loop] = module_loop_rigid(moved, f, v, f, options);
%! [t_engine, v_engine, s_engine] = rigid_registration(moved, f, v, f, options);
%! assert(isequal(s_engine.inlier_share, s_loop.inlier_share));
%! assert(s_engine.rms, s_loop.rms, 1e-12 * max(s_loop.rms));
%! assert(isequal(t_engine, t_loop));
%! assert(isequal(v_engine, v_loop));

%!test
%! % Non-rigid: the same steps, passes and deformed vertices, bit for bit.
%! bump = 0.15 * sin(2 * double(v(:, 1))) .* cos(double(v(:, 2)));
%! deformed = single(double(v) .* (1 + bump));
%! options = struct('verbose', false, 'iterations', 10, 'plateau', 0, 'affine_rounds', 0);
%! [v_loop, s_loop] = module_loop_nonrigid(deformed, f, v, f, options);
%! [v_engine, s_engine] = nonrigid_registration(deformed, f, v, f, options);
%! assert(s_engine.viscous_passes, s_loop.viscous_passes);
%! assert(s_engine.elastic_passes, s_loop.elastic_passes);
%! assert(s_engine.rms, s_loop.rms, 1e-12 * max(s_loop.rms));
%! assert(isequal(v_engine, v_loop));
