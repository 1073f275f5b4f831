#!/usr/bin/env bash
#SBATCH --job-name=meshreg-summary
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
# The job after a job array: writes OUT/summary.tsv, one line per scan of the manifest, and names
# the failed scans in its log. slurm_submit.sh submits it to start once every task of the array
# has ended, however it ended; by hand:
#
#   sbatch --dependency=afterany:JOB tools/recipes/slurm_summary.sh manifest.tsv results
#
# Exit status: meshreg summary's (0 every scan done, 1 some failed or missing).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 MANIFEST OUT" >&2
  exit 2
fi
exec "${MESHREG:-meshreg}" summary --manifest "$1" --out "$2"
