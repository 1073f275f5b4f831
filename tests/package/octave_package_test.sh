#!/usr/bin/env bash
# Installs the Octave package TARBALL with `pkg install` into a prefix and package list of its own
# under WORK (HOME points there too, so the user's own package list is never read or written),
# then, in a fresh octave-cli, loads it with `pkg load meshreg` and runs a short rigid
# registration of the demo head (meshreg_data) onto a moved copy of itself from the installed functions alone.
#
# Usage: tests/package/octave_package_test.sh TARBALL WORK VERSION
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 TARBALL WORK VERSION" >&2
  exit 2
fi
rm -rf "$2"
mkdir -p "$2/home"
MESHREG_TEST_TARBALL=$(realpath "$1")
MESHREG_TEST_WORK=$(realpath "$2")
MESHREG_TEST_VERSION=$3
export MESHREG_TEST_TARBALL MESHREG_TEST_WORK MESHREG_TEST_VERSION
export HOME="$MESHREG_TEST_WORK/home"
# pkg builds with make --jobs N, N from nproc, which honours OMP_NUM_THREADS.
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-8}
octave=(octave-cli --no-gui --norc --no-history --quiet)

# Both sessions point pkg at the same private prefix and list before anything else.
setup="work = getenv('MESHREG_TEST_WORK');
pkg('prefix', fullfile(work, 'prefix'), fullfile(work, 'arch'));
pkg('local_list', fullfile(work, 'octave_packages'));"

"${octave[@]}" --eval "$setup
pkg('install', '-local', getenv('MESHREG_TEST_TARBALL'));
list = pkg('list');
assert(numel(list) == 1 && strcmp(list{1}.name, 'meshreg'));
assert(strcmp(list{1}.version, getenv('MESHREG_TEST_VERSION')));
assert(strncmp(list{1}.dir, work, numel(work)));"

"${octave[@]}" --eval "$setup
pkg('load', 'meshreg');
assert(strcmp(meshreg_version(), getenv('MESHREG_TEST_VERSION')));
% Every module comes from the installed package, with its help beside it; the MATLAB-language
% functions too.
names = {'pose_fit', 'point_match', 'match_trust', 'surface_warp', 'mesh_read', 'mesh_write', ...
         'mesh_decimate', 'surface_distance', 'meshreg_version', 'rigid_registration'};
for k = 1:numel(names)
  location = which(names{k});
  assert(strncmp(location, work, numel(work)), '%s comes from %s', names{k}, location);
  assert(numel(help(names{k})) > 200, 'no help for %s', names{k});
end
assert(~isempty(strfind(help('pose_fit'), 'MyToolbox:arrayProduct:nlhs')));
% A short rigid registration: the head moved by a known similarity comes back.
% The demo mesh comes with the installed functions.
head = meshreg_data('head.off');
assert(strncmp(head, work, numel(work)), 'the demo mesh comes from %s', head);
[V, F] = mesh_read(head);
c = cos(0.2); s = sin(0.2);
moved = single(1.1 * double(V) * [c s 0; -s c 0; 0 0 1] + [3 -2 1]);
options = struct('iterations', 8, 'verbose', false);
[T, registered, stats] = rigid_registration(moved, F, V, F, options);
d = surface_distance(registered, V, F);
diagonal = norm(max(V) - min(V));
printf('rigid registration from the package: %d rounds, mean distance %.3g%% of the diagonal\n', ...
       numel(stats.rms), 100 * mean(d) / diagonal);
assert(mean(d) < 0.01 * diagonal);
pkg('unload', 'meshreg');
assert(isempty(which('pose_fit')));"
echo "octave package: installed, loaded and run"
