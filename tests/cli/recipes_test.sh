#!/usr/bin/env bash
# The batch recipes in tools/recipes on the small test scans: GNU parallel with its job log, the
# Snakemake workflow with the local executor, and the Slurm array script run with the variables a
# job array sets (the real Slurm run is slurm_test.sh). Each must register every scan, and a rerun
# must redo nothing.
#   recipes_test.sh MESHREG SCANS RECIPES
set -euo pipefail
export MESHREG=$1
scans=$2 recipes=$3
here=$(dirname "$(readlink -f "$0")")
. "$here/recipe_checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fast=(--rigid.iterations=5 --nonrigid.iterations=5)
count=$("$MESHREG" count --manifest "$scans/manifest.tsv")

echo "== GNU parallel"
"$recipes/parallel.sh" "$scans/template.ply" "$scans/manifest.tsv" "$work/parallel" 3 "${fast[@]}"
expect_complete "$work/parallel" "$count"
jobs=$(($(wc -l < "$work/parallel/.parallel.joblog") - 1))
[ "$jobs" -eq "$count" ] || fail "job log lists $jobs jobs, expected $count"
before=$(stats_stamps "$work/parallel")
"$recipes/parallel.sh" "$scans/template.ply" "$scans/manifest.tsv" "$work/parallel" 3 "${fast[@]}"
[ "$(wc -l < "$work/parallel/.parallel.joblog")" -eq $((count + 1)) ] || fail "--resume ran jobs again"
# Without the job log meshreg's own check skips every scan.
rm "$work/parallel/.parallel.joblog"
"$recipes/parallel.sh" "$scans/template.ply" "$scans/manifest.tsv" "$work/parallel" 3 "${fast[@]}"
[ "$before" = "$(stats_stamps "$work/parallel")" ] || fail "a rerun registered scans again"
# Failing scans make the recipe exit 1, meshreg's "some scans failed", whatever their number
# (GNU parallel's own status would be the count: 3 reads as meshreg's input error); the summary
# names them.
printf 'good\t%s\nbad\t%s\nworse\t%s\nworst\t%s\n' "$scans/scans/scan_0.ply" "$work/missing.ply" \
  "$work/missing.ply" "$work/missing.ply" > "$work/failing.tsv"
status=0
"$recipes/parallel.sh" "$scans/template.ply" "$work/failing.tsv" "$work/failing" 2 "${fast[@]}" \
  2> "$work/failing.log" || status=$?
[ "$status" -eq 1 ] || fail "parallel recipe exited $status for 3 failed scans, expected 1"
grep -q "meshreg summary: failed: bad, worse, worst" "$work/failing.log" || fail "failed ids not named"
[ -s "$work/failing/bad/error.txt" ] || fail "no error.txt for the failed scan"
[ -s "$work/failing/good/stats.json" ] || fail "the good scan was not registered"
[ "$(cut -f2 "$work/failing/summary.tsv" | tail -n +2 | tr '\n' ' ')" = "warned failed failed failed " ] ||
  fail "summary.tsv: $(cat "$work/failing/summary.tsv")"

echo "== Snakemake"
mkdir "$work/snakemake-state"
snake=(snakemake -s "$recipes/Snakefile" -d "$work/snakemake-state" --cores 3 --quiet
       --config template="$scans/template.ply" manifest="$scans/manifest.tsv" out="$work/snakemake"
       meshreg="$MESHREG" options="${fast[*]}")
"${snake[@]}"
expect_complete "$work/snakemake" "$count"
[ "$(tail -n +2 "$work/snakemake/summary.tsv" | wc -l)" -eq "$count" ] || fail "snakemake wrote no summary.tsv"
before=$(stats_stamps "$work/snakemake")
"${snake[@]}" > "$work/snakemake-rerun.log" 2>&1
grep -q "Nothing to be done" "$work/snakemake-rerun.log" || fail "snakemake reran jobs: $(cat "$work/snakemake-rerun.log")"
[ "$before" = "$(stats_stamps "$work/snakemake")" ] || fail "snakemake rerun registered scans again"

echo "== Snakemake, a manifest line with a landmarks file"
printf '# vertex x y z\n0 0 0 0\n100 40 0 0\n200 0 40 0\n150 0 0 40\n' > "$work/landmarks.txt"
printf 'guided\t%s\tlandmarks.txt\nplain\t%s\t\n' "$scans/scans/scan_0.ply" "$scans/scans/scan_1.ply" \
  > "$work/guided.tsv"
mkdir "$work/snakemake-guided-state"
snakemake -s "$recipes/Snakefile" -d "$work/snakemake-guided-state" --cores 2 --quiet \
  --config template="$scans/template.ply" manifest="$work/guided.tsv" out="$work/guided" \
  meshreg="$MESHREG" options="${fast[*]}"
expect_complete "$work/guided" 2
grep -q '"landmarks_sha256"' "$work/guided/guided/stats.json" || fail "snakemake passed no landmarks"
if grep -q '"landmarks_sha256"' "$work/guided/plain/stats.json"; then
  fail "snakemake passed landmarks to a scan without them"
fi

echo "== Slurm array script, run as array tasks would run it"
chunk=4
tasks=$("$MESHREG" count --manifest "$scans/manifest.tsv" --chunk $chunk)
for ((task = 0; task < tasks; task++)); do
  SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_JOB_ID=1 SLURM_JOB_ID=$((task + 2)) SLURM_CPUS_PER_TASK=2 \
    "$recipes/slurm_array.sh" "$scans/template.ply" "$scans/manifest.tsv" "$work/slurm" $chunk "${fast[@]}"
done
expect_complete "$work/slurm" "$count"
if "$recipes/slurm_array.sh" "$scans/template.ply" "$scans/manifest.tsv" "$work/slurm" 2>/dev/null; then
  fail "the array script ran without SLURM_ARRAY_TASK_ID"
fi
echo "all recipes passed"
