% Long calls stop on request. A child Octave starts a surface_warp of 10^6 smoothing passes
% (many minutes) and gets SIGINT, as Ctrl-C sends it, or SIGTERM after two seconds; it must end
% at once instead of running on until it is killed. Passing counts no smoothing needs is refused.

%!function [status, output] = signalled_child(signal)
%!  n = 20000;
%!  code = sprintf(['sigterm_dumps_octave_core(false); sighup_dumps_octave_core(false);\n' ...
%!                  'f = single([rand(%d, 3) zeros(%d, 2) ones(%d, 1)]); g = f + single(0);\n' ...
%!                  'printf(''started\\n''); fflush(stdout);\n' ...
%!                  'surface_warp(g, f + single(0.01), zeros(0, 3, ''int32''), ones(%d, 1, ''single''), ' ...
%!                  'ones(%d, 1, ''single''), 10, 1, 1e6, 0);\n' ...
%!                  'printf(''completed\\n'');\n'], n, n, n, n, n);
%!  script = [tempname() '.m'];
%!  file = fopen(script, 'w');
%!  fprintf(file, 'addpath(''%s'');\n%s\n', fileparts(which('surface_warp')), code);
%!  fclose(file);
%!  cleanup = onCleanup(@() delete(script));
%!  % timeout sends the signal after 2 s and ends in status 124 if the child then stops; a child
%!  % that goes on is killed 60 s later (status 137).
%!  [status, output] = system(sprintf(['cd "%s" && timeout -s %s -k 60 2 octave-cli --no-gui ' ...
%!                                     '--norc --no-history --quiet "%s" 2>/dev/null'], ...
%!                                    tempdir(), signal, script));
%!endfunction

%!test
%! if module_present('surface_warp')
%!   for signal = {'INT', 'TERM'}
%!     [status, output] = signalled_child(signal{1});
%!     assert(status, 124, sprintf('SIG%s: status %d, output %s', signal{1}, status, output));
%!     assert(strtrim(output), 'started');
%!   end
%! end

%!test
%! if module_present('surface_warp')
%!   [v, f] = icosphere(1);
%!   s = single([v v]);
%!   m = rows(v);
%!   for argument = [8 9]
%!     args = {fresh(s), s * 1.05, f, ones(m, 1, 'single'), ones(m, 1, 'single'), 3, 1, 2, 2};
%!     args{argument} = 1e30;
%!     before = args{1} + single(0);
%!     expect_error(@() surface_warp(args{:}), 'surface_warp:argumentRange', 'must be at most 1000000');
%!     expect_unchanged({before}, args(1));
%!   end
%! end
