% A module call that cannot get its memory ends in Octave's own out-of-memory error, with the
% caller's arrays unchanged and Octave still running. Each module runs in a child octave-cli that
% limits its own address space, call after call, to what it holds plus a growing margin: the
% smallest margins fail the first copy of an argument, larger ones fail later allocations (the k-d
% tree and its results, the affinities, the mesh, the smoothing weights), the largest let the call
% complete. Every failed call must leave the arguments as they were, and every completed one give
% what the call gives without a limit. pose_fit works on the caller's arrays in place and
% allocates nothing, so it must complete at every margin; match_trust allocates only 2 N values,
% so it runs on 10^6 points, where they exceed what the process has free already.

%!function setups = module_setups()
%!  % module, code building the arguments of a valid call, margins in bytes, whether the call
%!  % allocates (then the smallest margin must fail).
%!  points = 'f = zeros(n, 6, ''single''); f(:, 1:3) = single(rand(n, 3)); f(:, 6) = 1;';
%!  setups = {
%!    'pose_fit', ['n = 1e5; ' points ' args = {f, f + single(1), ones(n, 1, ''single''), zeros(4, ''single''), 1};'], (0:0.25:8) * 1e6, false
%!    'match_trust', ['n = 1e6; ' points ' args = {f, f + single(0.1), ones(n, 1, ''single''), zeros(n, 1, ''single''), 3, 1};'], (0:1:20) * 1e6, true
%!    'point_match', ['n = 5e3; ' points ' args = {f, f + single(0.01), ones(n, 1, ''single''), ones(n, 1, ''single''), zeros(n, 6, ''single''), zeros(n, 1, ''single''), 1, 40, 0.5, 1};'], (0:0.5:24) * 1e6, true
%!    'surface_warp', ['n = 5e3; ' points ' args = {f, f + single(0.01), zeros(0, 3, ''int32''), ones(n, 1, ''single''), ones(n, 1, ''single''), 40, 1, 1, 1};'], (0:0.25:6) * 1e6, true
%!  };
%!endfunction

%!test
%! setups = module_setups();
%! for row = 1:rows(setups)
%!   [module, setup, margins, allocates] = setups{row, :};
%!   if ~module_present(module)
%!     continue;
%!   end
%!   helpers = fileparts(which('call_out_of_memory'));
%!   code = sprintf(['addpath(''%s'');\n%s\ncall_out_of_memory(''%s'', args, [%s]);\n' ...
%!                   'printf(''alive\\n'');\n'], helpers, setup, module, sprintf('%.0f ', margins));
%!   output = child_stdout(module, code);
%!   lines = strsplit(strtrim(output), "\n");
%!   assert(strcmp(lines{end}, 'alive'), sprintf('%s: the child did not go on: %s', module, output));
%!   outcomes = lines(1:end - 1);
%!   assert(numel(outcomes), numel(margins), sprintf('%s: %s', module, output));
%!   for i = 1:numel(outcomes)
%!     ok = ~isempty(regexp(outcomes{i}, '^margin \d+: completed; results as without a limit$', 'once')) ...
%!          || ~isempty(regexp(outcomes{i}, ['^margin \d+: error Octave:bad-alloc out of memory.*' ...
%!                                           '; arguments unchanged$'], 'once'));
%!     assert(ok, sprintf('%s: %s', module, outcomes{i}));
%!   end
%!   if allocates
%!     % The margins span the call: the smallest fails, the largest completes.
%!     assert(isempty(strfind(outcomes{1}, 'completed')), sprintf('%s: %s', module, outcomes{1}));
%!   else
%!     assert(all(~cellfun(@isempty, strfind(outcomes, 'completed'))), sprintf('%s: %s', module, output));
%!   end
%!   assert(~isempty(strfind(outcomes{end}, 'completed')), sprintf('%s: %s', module, outcomes{end}));
%! end
