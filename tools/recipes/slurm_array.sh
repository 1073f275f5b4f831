#!/usr/bin/env bash
#SBATCH --job-name=meshreg
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
# One task of a Slurm job array: slice SLURM_ARRAY_TASK_ID of CHUNK scans of the manifest. Submit
# the whole manifest with slurm_submit.sh, or by hand:
#
#   n=$(meshreg count --manifest manifest.tsv --chunk 10)
#   sbatch --array=0-$((n - 1)) tools/recipes/slurm_array.sh template.ply manifest.tsv results 10
#
# Give a task more CPUs (sbatch --cpus-per-task=K) and it runs K scans at once. A task that is
# requeued or resubmitted skips the scans it already finished.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 TEMPLATE MANIFEST OUT [CHUNK] [meshreg options ...]" >&2
  exit 2
fi
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "$0: SLURM_ARRAY_TASK_ID is not set; submit as a job array (sbatch --array=0-N)" >&2
  exit 2
fi
template=$1 manifest=$2 out=$3
chunk=${4:-1}
shift $(($# < 4 ? $# : 4))

exec "${MESHREG:-meshreg}" batch --template "$template" --manifest "$manifest" --out "$out" \
  --index "$SLURM_ARRAY_TASK_ID" --chunk "$chunk" --jobs "${SLURM_CPUS_PER_TASK:-1}" --quiet "$@"
