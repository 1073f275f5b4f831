#!/usr/bin/env bash
# GNU parallel over a manifest: one `meshreg batch --index I` per scan, JOBS at once, one thread
# each. The job log makes a rerun (--resume) skip what already finished; meshreg itself also
# skips a scan whose outputs are up to date, so even a run killed mid-way loses nothing.
#
#   tools/recipes/parallel.sh TEMPLATE MANIFEST OUT [JOBS] [meshreg options ...]
#
# Environment: MESHREG (default: meshreg on PATH). Ends with `meshreg summary`, which writes
# OUT/summary.tsv and names the failed scans. Exit status, as meshreg's own: 0 when every scan is
# done; 1 when some scans failed or were held by another run (see OUT/<id>/error.txt; rerun with
# PARALLEL_RETRY=1 to retry them); 2 usage; 3 a bad manifest; 5 when GNU parallel itself failed.
# (GNU parallel's own status, the number of failed jobs, would read as meshreg's 2, 3, 4 ...)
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
status=0
seq 0 $((scans - 1)) |
  parallel --quote --joblog "$out/.parallel.joblog" "$resume" --jobs "$jobs" \
    "$meshreg" batch --template "$template" --manifest "$manifest" --out "$out" \
    --index {} --threads 1 --quiet "$@" || status=$?
# 1 to 101: that many jobs failed (101: more than 100); anything else is parallel's own trouble.
if [ "$status" -gt 101 ]; then
  echo "$0: GNU parallel failed (exit status $status)" >&2
  exit 5
fi
summary=0
"$meshreg" summary --manifest "$manifest" --out "$out" --quiet || summary=$?
[ "$status" -eq 0 ] && [ "$summary" -eq 0 ] && exit 0
[ "$summary" -le 1 ] && exit 1
exit "$summary"
