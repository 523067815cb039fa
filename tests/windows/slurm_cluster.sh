# Sourced by the farm test: a private single-node Slurm cluster under one
# folder, with a munged, a key, ports and state of its own, so that it
# meets no other cluster or run on this machine.
#   slurm_cluster_up DIR     starts it, exports SLURM_CONF; returns 1 with the
#                            daemons' logs on standard error when it cannot
#   slurm_cluster_down DIR   stops what slurm_cluster_up started, by its pids
# It needs root: slurmd starts jobs as their users, munged runs as munge.

slurm_cluster_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

slurm_cluster_started() {  # DIR NAME COMMAND...: in the background, pid in DIR/NAME.pid
  local dir=$1 name=$2
  shift 2
  setsid "$@" </dev/null >>"$dir/$name.out" 2>&1 &
  echo $! >"$dir/$name.pid"
}

slurm_cluster_logs() {
  local f
  for f in "$1"/*.log "$1"/*.out; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  return 1
}

slurm_cluster_up() {
  local dir node cpus i
  dir=$(realpath -m "$1")
  slurm_cluster_down "$dir"
  rm -rf "$dir"
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
  # munged refuses a folder that others could write, and a socket folder
  # that others cannot enter.
  chmod 0755 "$dir"
  chown munge:munge "$dir/munge" && chmod 0755 "$dir/munge" || return 1
  runuser -u munge -- mungekey --create --keyfile="$dir/munge/munge.key" || return 1
  slurm_cluster_started "$dir" munged setpriv --reuid=munge --regid=munge --clear-groups munged --foreground \
    --socket="$dir/munge/socket" --key-file="$dir/munge/munge.key" --pid-file="$dir/munge/munged.pid" \
    --seed-file="$dir/munge/seed" --log-file="$dir/munge/munged.log"
  for i in $(seq 1 100); do [ -S "$dir/munge/socket" ] && break; sleep 0.1; done
  [ -S "$dir/munge/socket" ] || slurm_cluster_logs "$dir" || return 1

  node=$(hostname -s)
  cpus=$(nproc)
  cat >"$dir/slurm.conf" <<EOF
ClusterName=pellandre-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(slurm_cluster_free_port)
SlurmdPort=$(slurm_cluster_free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pidfile
SlurmdPidFile=$dir/slurmd.pidfile
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
MinJobAge=600
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF="$dir/slurm.conf"
  slurm_cluster_started "$dir" slurmctld slurmctld -D -i -f "$dir/slurm.conf"
  slurm_cluster_started "$dir" slurmd slurmd -D -f "$dir/slurm.conf" -N "$node"
  # Ready once the node takes jobs.
  for i in $(seq 1 150); do
    sinfo -h -N -o %t 2>/dev/null | grep -q -E '^(idle|mix|alloc)' && return 0
    sleep 0.2
  done
  echo "slurm_cluster: the node did not come up" >&2
  sinfo -N -l >&2 2>&1
  slurm_cluster_logs "$dir"
}

slurm_cluster_down() {
  local dir p pid i
  dir=$(realpath -m "$1")
  for p in slurmd slurmctld munged; do
    [ -s "$dir/$p.pid" ] || continue
    pid=$(cat "$dir/$p.pid")
    kill "$pid" 2>/dev/null
    for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    rm -f "$dir/$p.pid"
  done
  return 0
}
