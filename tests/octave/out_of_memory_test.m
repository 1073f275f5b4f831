% A module call that cannot get its memory ends in Octave's own out-of-memory error, with the
% caller's arrays unchanged and Octave still running. Each case runs in a child octave-cli whose
% address space is limited, once its arguments exist, to what it holds plus a margin: a small margin
% fails the first copy of an argument, a margin that leaves room for the copies fails the
% algorithm's own working storage (k-d tree results, smoothing neighbourhoods, fit workspace).

%!function output = run_case(module, setup, n, margin)
%!  % setup: code that builds the cell array args of a valid call from n.
%!  helpers = fileparts(which('call_out_of_memory'));
%!  code = sprintf(['addpath(''%s'');\n' ...
%!                  'n = %d;\n%s\n' ...
%!                  'call_out_of_memory(''%s'', args, %.0f);\n' ...
%!                  'clear args\n' ...
%!                  'n = 50;\n%s\n' ...
%!                  'feval(''%s'', args{:});\n' ...
%!                  'printf(''small call: completed\\n'');\n' ...
%!                  'printf(''alive\\n'');\n'], ...
%!                 helpers, n, setup, module, margin, setup, module);
%!  output = child_stdout(module, code);
%!endfunction

%!function setups = module_setups()
%!  % module, what fails, code building args from n, n, margin in bytes.
%!  points = 'f = zeros(n, 6, ''single''); f(:, 1:3) = single(rand(n, 3)); f(:, 6) = 1;';
%!  setups = {
%!    'pose_fit', 'copy', [points ' args = {f, f + single(1), ones(n, 1, ''single''), zeros(4, ''single''), 1};'], 4e6, 16e6
%!    'pose_fit', 'working storage', [points ' args = {f, f + single(1), ones(n, 1, ''single''), zeros(4, ''single''), 1};'], 4e6, 232e6
%!    'match_trust', 'copy', [points ' args = {f, f + single(0.1), ones(n, 1, ''single''), zeros(n, 1, ''single''), 3, 1};'], 4e6, 16e6
%!    'point_match', 'copy', [points ' args = {f, f + single(0.01), ones(n, 1, ''single''), ones(n, 1, ''single''), zeros(n, 6, ''single''), zeros(n, 1, ''single''), 1, 20, 0.5, 1};'], 4e6, 16e6
%!    'point_match', 'working storage', [points ' args = {f, f + single(0.01), ones(n, 1, ''single''), ones(n, 1, ''single''), zeros(n, 6, ''single''), zeros(n, 1, ''single''), 0, 40, 0.5, 1};'], 2e5, 48e6
%!    'surface_warp', 'copy', [points ' args = {f, f + single(0.01), zeros(0, 3, ''int32''), ones(n, 1, ''single''), ones(n, 1, ''single''), 8, 1, 1, 1};'], 4e6, 16e6
%!    'surface_warp', 'working storage', [points ' args = {f, f + single(0.01), zeros(0, 3, ''int32''), ones(n, 1, ''single''), ones(n, 1, ''single''), 40, 1, 1, 1};'], 2e5, 48e6
%!  };
%!endfunction

%!test
%! setups = module_setups();
%! for row = 1:rows(setups)
%!   [module, what, setup, n, margin] = setups{row, :};
%!   if ~module_present(module)
%!     continue;
%!   end
%!   output = run_case(module, setup, n, margin);
%!   label = sprintf('%s, %s fails', module, what);
%!   outcome = regexp(output, 'outcome: ([^\n]*)', 'tokens', 'once');
%!   assert(~isempty(outcome), sprintf('%s: no outcome in "%s"', label, output));
%!   assert(strncmp(outcome{1}, 'error Octave:bad-alloc', 22) || ~isempty(strfind(outcome{1}, 'out of memory')), ...
%!          sprintf('%s: expected the out-of-memory error, got "%s"', label, outcome{1}));
%!   assert(~isempty(strfind(output, 'arguments: unchanged')), sprintf('%s: %s', label, output));
%!   assert(~isempty(strfind(output, 'small call: completed')), sprintf('%s: %s', label, output));
%!   assert(~isempty(strfind(output, 'alive')), sprintf('%s: %s', label, output));
%! end
