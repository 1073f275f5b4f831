function run_suite(suite_file, mex_dir)
  % Runs the %!test blocks of one suite file against the modules in mex_dir and the functions in
  % matlab/, and exits Octave with status 0 when every block passed, 1 otherwise. A crash of a
  % module ends the process, which the caller sees as a failure too.
  here = fileparts(mfilename('fullpath'));
  addpath(mex_dir);
  addpath(fullfile(here, 'helpers'));
  addpath(fullfile(here, '..', '..', 'matlab'));
  [passed, total] = test(suite_file, 'quiet', stdout);
  printf('%s: %d of %d test blocks passed\n', suite_file, passed, total);
  exit(double(total == 0 || passed < total));
end
