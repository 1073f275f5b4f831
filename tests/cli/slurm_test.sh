#!/usr/bin/env bash
# The Slurm recipe against a real Slurm: a private munged, slurmctld and slurmd (one node, one
# partition, localhost only, every file in a temporary folder, ports of its own), started in the
# foreground here and stopped at the end. The manifest is submitted with slurm_submit.sh as a job
# array of chunks; every scan must be registered, and a resubmission must redo nothing.
#   slurm_test.sh MESHREG SCANS RECIPES
# Exits 77 (skipped) only when no Slurm can run here: not root (slurmd must be), or the daemons
# are not installed (scripts/install-deps installs them).
set -euo pipefail
export MESHREG=$1
scans=$2 recipes=$3
here=$(dirname "$(readlink -f "$0")")
. "$here/recipe_checks.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "slurmd must run as root to start jobs; run the tests as root"
for program in munged mungekey slurmctld slurmd sbatch scontrol sinfo; do
  command -v "$program" > /dev/null || PATH=$PATH:/usr/sbin command -v "$program" > /dev/null ||
    skip "$program is not installed (scripts/install-deps installs slurm-wlm and munge)"
done
export PATH=$PATH:/usr/sbin

work=$(mktemp -d)
chmod 700 "$work"
pids=()
stop_daemons() {
  # Only the daemons this test started, by their process ids.
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
}
show_logs() {
  for log in "$work"/log/*; do echo "--- $log"; tail -20 "$log"; done
}
trap 'stop_daemons; rm -rf "$work"' EXIT
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/log"
chmod 700 "$work/munge"

# Two free TCP ports for the controller and the node daemon.
read -r ctld_port slurmd_port < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

mungekey -c -k "$work/munge/munge.key"
chmod 400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
munged -F --force --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/seed" \
  > "$work/log/munged.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { show_logs; fail "munged did not start"; }

host=$(hostname -s)
cpus=$(( $(nproc) < 4 ? $(nproc) : 4 ))
export SLURM_CONF=$work/slurm.conf
cat > "$SLURM_CONF" << CONF
ClusterName=meshregtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=1000 State=UNKNOWN
PartitionName=meshreg Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -D -i -f "$SLURM_CONF" > "$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" > "$work/log/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  sinfo -h -o %t 2> /dev/null | grep -qx idle && break
  sleep 0.2
done
sinfo -h -o %t 2> /dev/null | grep -qx idle || { show_logs; fail "the Slurm node did not come up"; }
echo "Slurm is up: $(sinfo -h -o '%P %D %t %c')"

# wait_for JOB: until no task of the array is pending or running (at most two minutes).
wait_for() {
  for _ in $(seq 600); do
    if ! scontrol show job "$1" 2> /dev/null | grep -qE 'JobState=(PENDING|RUNNING|CONFIGURING|COMPLETING)'; then
      return 0
    fi
    sleep 0.2
  done
  show_logs
  fail "job $1 did not finish"
}

fast=(--rigid.iterations=5 --nonrigid.iterations=5)
out=$work/results
chunk=4
job=$("$recipes/slurm_submit.sh" "$scans/template.ply" "$scans/manifest.tsv" "$out" $chunk \
      --cpus-per-task=2 -- "${fast[@]}")
echo "submitted job array $job"
wait_for "$job"
states=$(scontrol show job "$job" | grep -o 'JobState=[A-Z]*' | sort | uniq -c)
echo "$states"
tasks=$("$MESHREG" count --manifest "$scans/manifest.tsv" --chunk $chunk)
[ "$(scontrol show job "$job" | grep -c 'JobState=COMPLETED')" -eq "$tasks" ] ||
  { show_logs; cat "$out"/.slurm-logs/* || true; fail "not every array task completed: $states"; }
expect_complete "$out" "$("$MESHREG" count --manifest "$scans/manifest.tsv")"
grep -q '"iterations": 5' "$out/scan_0/stats.json" || fail "the meshreg options did not reach the tasks"
ls "$out/.slurm-logs" | grep -q "^${job}_0.log$" || fail "no log of task 0"
# The summary job runs after the array and writes the table.
for _ in $(seq 300); do [ -s "$out/summary.tsv" ] && break; sleep 0.2; done
[ "$(tail -n +2 "$out/summary.tsv" | wc -l)" -eq "$("$MESHREG" count --manifest "$scans/manifest.tsv")" ] ||
  { show_logs; fail "no summary.tsv with one line per scan after the array"; }

before=$(stats_stamps "$out")
job=$("$recipes/slurm_submit.sh" "$scans/template.ply" "$scans/manifest.tsv" "$out" $chunk -- "${fast[@]}")
wait_for "$job"
[ "$before" = "$(stats_stamps "$out")" ] || fail "the resubmitted array registered scans again"
echo "Slurm recipe passed"
