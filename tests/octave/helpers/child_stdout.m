function output = child_stdout(module, code, shell_prefix)
  % Runs code in a fresh octave-cli with the folder of the given module on the path and returns what
  % the child wrote to standard output. Text that a module writes through the C++ streams goes
  % straight to the process's standard output, where evalc does not see it. Octave's own output in
  % the child should be flushed (fflush(stdout)) to keep its place among the module's lines.
  % shell_prefix, when given, runs in the shell before the child starts (a ulimit, a trap).
  if nargin < 3
    shell_prefix = '';
  end
  script = [tempname() '.m'];
  file = fopen(script, 'w');
  fprintf(file, 'addpath(''%s'');\n%s\n', fileparts(which(module)), code);
  fclose(file);
  cleanup = onCleanup(@() delete(script));
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  if ~exist(octave, 'file')
    octave = 'octave-cli';
  end
  % A child that hangs (a module that crashed inside Octave's own crash handler can) is stopped,
  % so that it fails the test instead of holding up the suite.
  [status, output] = system(sprintf(['%s timeout -s KILL 300 "%s" --no-gui --norc --no-history ' ...
                                     '--quiet "%s" 2>/dev/null'], shell_prefix, octave, script));
  if status ~= 0
    error('child_stdout:failed', 'the child Octave failed (status %d): %s', status, output);
  end
end
