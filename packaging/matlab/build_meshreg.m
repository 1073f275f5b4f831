function build_meshreg(jobs)
%BUILD_MESHREG  Compile the meshreg modules for this MATLAB with CMake.
%   BUILD_MESHREG() configures the sources in source/ with CMake for this MATLAB (FindMatlab,
%   Matlab_ROOT_DIR = matlabroot, -DREGISTRATION_MEX_HOST=matlab, no tests), builds every module
%   in build/ and copies the compiled modules into the toolbox folder meshreg/, beside their help
%   files. Then addpath the folder meshreg/ (or run PACKAGE_MESHREG and install the .mltbx).
%   BUILD_MESHREG(JOBS) builds with JOBS parallel jobs (default 8).
%
%   Needs CMake 3.18 or later, a C++17 compiler (GCC or Clang on Linux) and the development files
%   of Eigen 3.3 or later, OpenMesh and nanoflann (Debian and Ubuntu: cmake g++ libeigen3-dev
%   libopenmesh-dev libnanoflann-dev).
%
%   See also PACKAGE_MESHREG.
  if nargin < 1
    jobs = 8;
  end
  here = fileparts(mfilename('fullpath'));
  source = fullfile(here, 'source');
  build = fullfile(here, 'build');
  toolbox = fullfile(here, 'meshreg');
  % The paths go to a shell: refuse the characters a double-quoted shell word would interpret.
  paths = {source, build, matlabroot};
  for k = 1:numel(paths)
    if any(ismember(paths{k}, '"$`\'))
      error('meshreg:build', 'Cannot build in a path holding " $ ` or \\: %s', paths{k});
    end
  end
  run_command(sprintf(['cmake -S "%s" -B "%s" -DCMAKE_BUILD_TYPE=Release ' ...
                       '-DREGISTRATION_MEX_HOST=matlab -DMatlab_ROOT_DIR="%s" ' ...
                       '-DBUILD_TESTING=OFF -DREGISTRATION_BENCHMARKS=OFF'], ...
                      source, build, matlabroot));
  run_command(sprintf('cmake --build "%s" -j %d', build, round(jobs)));
  modules = dir(fullfile(build, 'mex', ['*.' mexext()]));
  if isempty(modules)
    error('meshreg:build', 'The build made no module in %s', fullfile(build, 'mex'));
  end
  for k = 1:numel(modules)
    [ok, message] = copyfile(fullfile(modules(k).folder, modules(k).name), toolbox);
    if ~ok
      error('meshreg:build', 'Cannot copy %s: %s', modules(k).name, message);
    end
  end
  fprintf('meshreg: %d modules built into %s\n', numel(modules), toolbox);
end

function run_command(command)
  fprintf('%s\n', command);
  status = system(command);
  if status ~= 0
    error('meshreg:build', 'Failed (status %d): %s', status, command);
  end
end
