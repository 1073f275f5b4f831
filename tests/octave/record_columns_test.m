% The statistics structs of register_rigid and register_nonrigid: their fields, in order, and
% their classes, as scripts that read them by name rely on.

%!test
%! [v, f] = icosphere(2);
%! moved = single(double(v) * 1.05 + 0.02);
%! rigid_columns = {'iteration'; 'rms'; 'inlier_share'; 'largest_shift'; 'seconds'};
%! summary = {'stop_reason'; 'final_inlier_share'; 'warnings'; 'failure'};
%! [~, ~, rigid] = register_rigid(moved, f, v, f, struct('verbose', false, 'iterations', 3));
%! assert(fieldnames(rigid), [rigid_columns; summary]);
%! options = struct('verbose', false, 'iterations', 2, 'affine_rounds', 2);
%! [~, nonrigid] = register_nonrigid(moved, f, v, f, options);
%! nonrigid_columns = [rigid_columns; {'viscous_passes'; 'elastic_passes'; 'affine'}];
%! assert(fieldnames(nonrigid), [nonrigid_columns; summary]);
%! rounds = numel(nonrigid.iteration);
%! assert(rounds >= 3);
%! for name = nonrigid_columns'
%!   % Every column, flags included, is a double column vector with one entry per round.
%!   column = nonrigid.(name{1});
%!   assert(isa(column, 'double') && isequal(size(column), [rounds 1]), name{1});
%! end
%! assert(all(ismember(nonrigid.affine, [0 1])) && any(nonrigid.affine) && ~all(nonrigid.affine));
%! assert(ischar(rigid.stop_reason) && iscell(rigid.warnings));
%! assert(isa(rigid.final_inlier_share, 'double') && isscalar(rigid.final_inlier_share));
%! % A stage that did not fail has no failure: an empty text.
%! assert(ischar(rigid.failure) && isempty(rigid.failure) && isempty(nonrigid.failure));
