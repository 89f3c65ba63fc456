#!/usr/bin/env bash
# Runs emcsim's shard examples for real and checks that the shards merge into the whole run:
#   1. a one-node Slurm cluster on this machine (munged, slurmctld and slurmd on 127.0.0.1, a generated
#      slurm.conf in a temporary folder) takes the job array docs/examples/cu-shards.sbatch, then the
#      merge as a job that depends on it (afterok);
#   2. GNU parallel runs the same shards over four local job slots, and emcsim merges them.
# Each merge must equal the single-machine run byte for byte (all three with --no-timing).
#
#   tools/cluster_check.sh BUILD_DIR     (the folder holding emcsim, e.g. build/dev)
#
# Needs root (the daemons run as root) and Debian's slurm-wlm, munge and parallel
# (EMC_WITH_SLURM=1 tools/install-deps). Where they are missing, or a daemon does not start, the
# check says so in one line and exits 0. Every wait has a time limit; the daemons are stopped and the
# folder removed on every way out (failure and Ctrl+C included). Exit 1 on a failed check.
set -euo pipefail

build=$(cd "${1:?usage: tools/cluster_check.sh BUILD_DIR}" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
jobscript="$repo/docs/examples/cu-shards.sbatch"
[[ -x "$build/emcsim" ]] || { echo "cluster check: no emcsim in $build" >&2; exit 1; }

skip() {
  echo "cluster check skipped: $*"
  exit 0
}
[[ $(id -u) -eq 0 ]] || skip "the Slurm daemons need root"
for tool in munged slurmctld slurmd sbatch squeue sinfo scancel parallel; do
  command -v "$tool" >/dev/null 2>&1 || [[ -x "/usr/sbin/$tool" ]] ||
    skip "$tool is missing (EMC_WITH_SLURM=1 tools/install-deps installs slurm-wlm, munge and parallel)"
done
export PATH="$build:$PATH:/usr/sbin"

work=$(mktemp -d "${TMPDIR:-/tmp}/emc-cluster.XXXXXX")
chmod 711 "$work"  # munged wants its socket's folder searchable by everyone
pids=()
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [[ -n "${SLURM_CONF:-}" && -f "$SLURM_CONF" ]]; then
    timeout 10 scancel --quiet --user=root >/dev/null 2>&1 || true
  fi
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "cluster check FAILED: $*" >&2
  for log in "$work"/*.log; do
    [[ -f "$log" ]] && { echo "--- $(basename "$log")" >&2; tail -n 15 "$log" >&2; }
  done
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# A TCP port nobody listens on.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  return 1
}

# The single-machine run that every merge must equal.
run=(bulk --element CU --energy 20 --electrons 102400 --seed 7 --format json)
timeout 120 emcsim "${run[@]}" --no-timing >"$work/whole.json" || fail "the whole run failed"

# --- GNU parallel over four local job slots --------------------------------------------------------
mkdir "$work/parallel"
(
  cd "$work/parallel"
  timeout 120 parallel -j 4 --halt now,fail=1 \
    'emcsim bulk --element CU --energy 20 --electrons 102400 --seed 7 --chunks {}:25 --format json > shard-{}.json' \
    ::: 0 25 50 75
  timeout 60 emcsim merge shard-*.json --no-timing >cu.json
) || fail "the parallel shards or their merge failed"
cmp "$work/whole.json" "$work/parallel/cu.json" || fail "the merged parallel shards differ from the whole run"
echo "cluster check: GNU parallel, 4 shards merged equal the whole run"

# --- one-node Slurm cluster ------------------------------------------------------------------------
head -c 1024 /dev/urandom >"$work/munge.key"
chmod 400 "$work/munge.key"
munged --foreground --force --key-file="$work/munge.key" --socket="$work/munge.sock" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munged.seed" \
  >>"$work/munged.log" 2>&1 &
pids+=($!)
wait_for 10 test -S "$work/munge.sock" || skip "munged did not start ($(tail -n 1 "$work/munged.log" 2>/dev/null))"

controller=$(hostname -s 2>/dev/null || hostname)
ctld_port=$(free_port) || skip "no free TCP port"
slurmd_port=$(free_port) || skip "no free TCP port"
cpus=$(nproc)
((cpus >= 2)) || cpus=2
mkdir "$work/state" "$work/spool" "$work/jobs"
: >"$work/plugstack.conf"
export SLURM_CONF="$work/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=emccheck
SlurmctldHost=$controller(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.sock
PlugStackConfig=$work/plugstack.conf
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
DependencyParameters=kill_invalid_depend
SlurmdParameters=config_overrides
NodeName=emcnode NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=check Nodes=emcnode Default=YES MaxTime=10 State=UP
EOF
slurmctld -D -f "$SLURM_CONF" >/dev/null 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N emcnode >/dev/null 2>&1 &
pids+=($!)
node_idle() { [[ $(timeout 5 sinfo -h -n emcnode -o %t 2>/dev/null) == idle ]]; }
wait_for 30 node_idle || skip "the Slurm node did not come up ($(tail -n 1 "$work/slurmctld.log" 2>/dev/null))"

cd "$work/jobs"
array=$(timeout 20 sbatch --parsable "$jobscript") || fail "sbatch refused the job array"
array=${array%%;*}
merge=$(timeout 20 sbatch --parsable --dependency="afterok:$array" --output=merge.log \
  --wrap 'emcsim merge shard-*.json --no-timing > cu.json') || fail "sbatch refused the merge job"
queue_empty() { [[ -z $(timeout 5 squeue -h -j "$array,${merge%%;*}" -o %i 2>/dev/null) ]]; }
wait_for 120 queue_empty || fail "the jobs did not end within 120 s"
for k in 0 1 2 3; do [[ -s "shard-$k.json" ]] || fail "array task $k wrote no shard"; done
[[ -s cu.json ]] || fail "the merge job did not run"
cmp "$work/whole.json" cu.json || fail "the merged Slurm shards differ from the whole run"
echo "cluster check: Slurm job array, 4 shards merged (afterok job) equal the whole run"
