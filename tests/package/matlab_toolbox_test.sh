#!/usr/bin/env bash
# The MATLAB toolbox layout TOOLBOX (build/matlab-toolbox) checked as far as it can be without
# MATLAB: its source/ folder builds the modules on its own with CMake and no test tools (the build
# build_meshreg.m runs, here for Octave instead of MATLAB), and its toolbox folder with those
# modules beside the help files is a complete toolbox: on the path alone, every function is found
# and documented, Contents.m carries the version, and a short registration runs.
#
# Usage: tests/package/matlab_toolbox_test.sh TOOLBOX WORK VERSION
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 TOOLBOX WORK VERSION" >&2
  exit 2
fi
toolbox=$(realpath "$1")
rm -rf "$2"
mkdir -p "$2"
work=$(realpath "$2")

cmake -S "$toolbox/source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DREGISTRATION_MEX_HOST=octave \
  -DBUILD_TESTING=OFF -DREGISTRATION_BENCHMARKS=OFF >"$work/configure.log"
cmake --build "$work/build" -j 8 >"$work/build.log"

# What build_meshreg.m does after the build: the modules go beside their help files.
cp -r "$toolbox/meshreg" "$work/meshreg"
cp "$work/build/mex/"*.mex "$work/meshreg/"

MESHREG_TEST_FOLDER="$work/meshreg"
MESHREG_TEST_VERSION=$3
export MESHREG_TEST_FOLDER MESHREG_TEST_VERSION
octave-cli --no-gui --norc --no-history --quiet --eval "
folder = getenv('MESHREG_TEST_FOLDER');
addpath(folder);
assert(strcmp(meshreg_version(), getenv('MESHREG_TEST_VERSION')));
contents = fileread(fullfile(folder, 'Contents.m'));
lines = strsplit(contents, char(10));
assert(strcmp(lines{2}, ['% Version ' getenv('MESHREG_TEST_VERSION') ' ' lines{2}(end-10:end)]));
% Every file of the folder is a documented function found there; the modules win their calls.
files = dir(fullfile(folder, '*.m'));
for k = 1:numel(files)
  name = files(k).name(1:end-2);
  if strcmp(name, 'Contents')
    continue;
  end
  [location_folder, ~, extension] = fileparts(which(name));
  assert(strcmp(location_folder, folder), '%s comes from %s', name, which(name));
  if exist(fullfile(folder, [name '.' mexext()]), 'file')
    assert(strcmp(extension, ['.' mexext()]), '%s: the help file hides the module', name);
  end
  assert(numel(help(name)) > 100, 'no help for %s', name);
  assert(~isempty(regexp(contents, ['\n%\s+' name '\s+- '], 'once')), 'Contents lacks %s', name);
end
% The demo mesh comes with the installed functions.
head = meshreg_data('head.off');
assert(strncmp(head, folder, numel(folder)), 'the demo mesh comes from %s', head);
[V, F] = mesh_read(head);
moved = single(double(V) * 1.05 + [2 1 -1]);
[T, registered] = rigid_registration(moved, F, V, F, struct('iterations', 5, 'verbose', false));
assert(mean(surface_distance(registered, V, F)) < 0.01 * norm(max(V) - min(V)));
printf('MATLAB toolbox layout: %d functions documented, registration from the folder alone\n', ...
       numel(files) - 1);"
