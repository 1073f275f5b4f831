#!/usr/bin/env bash
# Submits a manifest as one Slurm job array of slurm_array.sh tasks, CHUNK scans per task (sites
# cap array sizes; chunks keep the array small), then slurm_summary.sh to run after the array
# and write OUT/summary.tsv. Prints the array's job id (the summary job's goes to stderr).
#
#   tools/recipes/slurm_submit.sh TEMPLATE MANIFEST OUT [CHUNK] [sbatch options ...] [-- meshreg options ...]
#
# Environment: MESHREG (default: meshreg on PATH), passed on to the tasks.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 TEMPLATE MANIFEST OUT [CHUNK] [sbatch options ...] [-- meshreg options ...]" >&2
  exit 2
fi
template=$1 manifest=$2 out=$3
chunk=${4:-1}
shift $(($# < 4 ? $# : 4))
meshreg=${MESHREG:-meshreg}
sbatch_options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  sbatch_options+=("$1")
  shift
done
[ $# -gt 0 ] && shift  # the --

tasks=$("$meshreg" count --manifest "$manifest" --chunk "$chunk")
if [ "$tasks" -eq 0 ]; then
  echo "$0: the manifest lists no scans" >&2
  exit 0
fi
mkdir -p "$out/.slurm-logs"
recipes=$(dirname "$(readlink -f "$0")")
job=$(MESHREG=$meshreg sbatch --parsable --array="0-$((tasks - 1))" --export=ALL,MESHREG \
  --output="$out/.slurm-logs/%A_%a.log" "${sbatch_options[@]}" \
  "$recipes/slurm_array.sh" "$template" "$manifest" "$out" "$chunk" "$@")
job=${job%%;*}  # --parsable may add ";cluster"
summary=$(MESHREG=$meshreg sbatch --parsable --dependency="afterany:$job" --export=ALL,MESHREG \
  --output="$out/.slurm-logs/%j-summary.log" "$recipes/slurm_summary.sh" "$manifest" "$out")
echo "$0: summary job ${summary%%;*} runs after array $job" >&2
echo "$job"
