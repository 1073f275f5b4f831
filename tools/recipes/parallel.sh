#!/usr/bin/env bash
# GNU parallel over a manifest: one `meshreg batch --index I` per scan, JOBS at once, one thread
# each. The job log makes a rerun (--resume) skip what already finished; meshreg itself also
# skips a scan whose outputs are up to date, so even a run killed mid-way loses nothing.
#
#   tools/recipes/parallel.sh TEMPLATE MANIFEST OUT [JOBS] [meshreg options ...]
#
# Environment: MESHREG (default: meshreg on PATH). Exit status: 0 when every scan is done, else the
# number of failed scans (see OUT/<id>/error.txt; rerun with PARALLEL_RETRY=1 to retry them).
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 TEMPLATE MANIFEST OUT [JOBS] [meshreg options ...]" >&2
  exit 2
fi
template=$1 manifest=$2 out=$3
jobs=${4:-$(nproc)}
shift $(($# < 4 ? $# : 4))
meshreg=${MESHREG:-meshreg}

scans=$("$meshreg" count --manifest "$manifest")
mkdir -p "$out"
resume=--resume
[ "${PARALLEL_RETRY:-0}" = 1 ] && resume=--resume-failed

# --quote hands every word to meshreg as it is: no shell sees the file names.
seq 0 $((scans - 1)) |
  parallel --quote --joblog "$out/.parallel.joblog" "$resume" --jobs "$jobs" \
    "$meshreg" batch --template "$template" --manifest "$manifest" --out "$out" \
    --index {} --threads 1 --quiet "$@"
