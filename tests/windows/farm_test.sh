#!/usr/bin/env bash
# farm_test.sh LAUNCHER MODULE WORK-FOLDER
# `filterhost farm` against a real Slurm: a private single-node cluster
# (munged, slurmctld, slurmd) under WORK-FOLDER, stopped by its pids however
# the test ends. A sequence as a job array, the same bytes as a local run;
# a frame that is no image named after --wait, and the same call writing it
# once mended; scancel and Ctrl-C in the middle leaving no partial frame or
# temporary; the --commands lines run by sh.
set -uo pipefail
launcher=$1 module=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the private Slurm cluster needs root (slurmd starts jobs as their users, munged runs as munge)"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work/tmp" "$work"/{out,out2,cancelled,interrupted,"listed ü 'q'",local,large_local}
work=$(realpath "$work")
. "$here/slurm_cluster.sh"
# The farm's own call and the tasks on the node each have a Wine state of
# their own, as a submitting desktop and a farm node would.
export FILTERHOST_WINE_STATE="$work/wine" FILTERHOST_NODE_STATE="$work/node-wine" WINE_ENV_LINGER=20
export TMPDIR="$work/tmp"
unset DISPLAY
stop_all() {
  slurm_cluster_down "$work/slurm"
  local state
  for state in wine node-wine; do
    [ -d "$work/$state/headless/prefix" ] && WINEPREFIX="$work/$state/headless/prefix" wineserver -k 2>/dev/null
  done
}
trap stop_all EXIT
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAILED: $*" >&2; }
summary() {
  echo "farm: $passed passed, $failed failed"
  [ $failed -eq 0 ]
  exit $?
}
slurm_cluster_up "$work/slurm" || { bad "the private Slurm cluster did not start"; summary; }

frames=$(seq 1001 1024)
# Small frames for the bytes, large ones for moments in the middle of a run.
make_plate() {  # FOLDER SIZE
  mkdir -p "$1"
  local f
  for f in $frames; do
    oiiotool --pattern fill:topleft=0.$((f % 10)),0.2,0.3:topright=0.9,0.$((f % 7)),0.2:bottomleft=0.3,0.3,0.7:bottomright=1,1,1 \
      "$2" 3 -d uint10 -o "$1/shot.$f.dpx" || return 1
  done
}
make_plate "$work/plate" 96x64 && make_plate "$work/large" 2048x1556 || { bad "making the plates"; summary; }
farm() { "$launcher" farm "$module" "$@"; }
"$launcher" apply "$module" "$work/plate/shot.####.dpx" "$work/local/shot.####.exr" --gamma 1.3 >/dev/null 2>&1 &&
  "$launcher" apply "$module" "$work/large/shot.####.dpx" "$work/large_local/shot.####.exr" >/dev/null 2>&1 ||
  { bad "the local runs to compare with"; summary; }
# EXR files carry the time they were written: the pixels are what must match.
same_pixels() { idiff -fail 0 -warn 0 "$1" "$2" >/dev/null 2>&1; }
job_of() { sed -n 's/^submitted job \([0-9]*\): .*/\1/p' "$1"; }
job_gone() {  # ID: within two minutes
  local i
  for i in $(seq 1 240); do
    [ -z "$(squeue -h --jobs="$1" 2>/dev/null)" ] && return 0
    sleep 0.5
  done
  return 1
}
# Every output there is a whole frame, the local run's bytes; nothing else
# is left in OUT's folder or among the temporary files.
only_whole_frames() {  # OUT-FOLDER REFERENCE-FOLDER
  local f name
  for f in "$1"/*; do
    name=${f##*/}
    [ "$name" = farm-logs ] && continue
    same_pixels "$f" "$2/$name" || { echo "$name is not a whole frame" >&2; return 1; }
  done
  [ -z "$(ls -A "$1" | grep -v -E '^(farm-logs|shot\.[0-9]{4}\.exr)$')" ] || { ls -A "$1" >&2; return 1; }
  # Wine keeps folders of its own there; ours are the launcher's.
  [ -z "$(ls -A "$TMPDIR" | grep -v '^wine-')" ] || { ls -A "$TMPDIR" >&2; return 1; }
  [ -z "$(find "$work"/*wine/headless/prefix/drive_c/users/*/Temp -mindepth 1 2>/dev/null | head -1)" ]
}

# 24 frames in chunks of 5: five tasks, the same bytes as the local run.
farm "$work/plate/shot.####.dpx" "$work/out/shot.%04d.exr" --frames 1001-1024 --chunk 5 --gamma 1.3 --wait \
  >"$work/farm.out" 2>"$work/farm.err" </dev/null
status=$?
job=$(job_of "$work/farm.out")
same=yes
for f in $frames; do same_pixels "$work/local/shot.$f.exr" "$work/out/shot.$f.exr" || same=no; done
tasks=$(scontrol show job "$job" 2>/dev/null | grep -o 'ArrayTaskId=[0-9]*' | sort -u | tr '\n' ' ')
if [ $status -eq 0 ] && [ $same = yes ] && grep -q "^submitted job $job: 5 tasks, 24 frames$" "$work/farm.out" &&
   [ "$tasks" = "ArrayTaskId=0 ArrayTaskId=1 ArrayTaskId=2 ArrayTaskId=3 ArrayTaskId=4 " ] &&
   [ -s "$work/out/farm-logs/${job}_4.log" ]; then ok; else
  bad "24 frames in chunks of 5: status $status, same as local: $same, tasks: $tasks: $(cat "$work/farm.out" "$work/farm.err")"; fi
# A rerun finds nothing left to do.
output=$(farm "$work/plate/shot.####.dpx" "$work/out/shot.%04d.exr" --frames 1001-1024 --chunk 5 --gamma 1.3 --wait 2>&1)
status=$?
if [ $status -eq 0 ] && printf '%s\n' "$output" | grep -q '^all 24 frames are written: nothing to submit$'; then ok; else
  bad "a rerun of a finished farm: status $status: $output"; fi

# A frame that is no image: named with its reason, the others written, and
# the command to submit it again; once mended, the same call writes it alone.
mkdir -p "$work/broken"
cp "$work/plate"/*.dpx "$work/broken/"
echo "no image" >"$work/broken/shot.1013.dpx"
retry=("$work/broken/shot.####.dpx" "$work/out2/shot.####.exr" --frames 1001-1024 --chunk 5 --gamma 1.3 --wait)
farm "${retry[@]}" >"$work/farm.out" 2>"$work/farm.err"
status=$?
written=$(ls "$work/out2" | grep -c '\.exr$')
resubmit=$(tail -n 1 "$work/farm.out")
if [ $status -eq 1 ] && [ "$written" -eq 23 ] && [ ! -e "$work/out2/shot.1013.exr" ] &&
   grep -q "^filterhost: frame 1013: .*shot\.1013\.dpx: .*could not read" "$work/farm.err" &&
   grep -q '^filterhost: 1 of 24 frames are not written; logs in .*/out2/farm-logs/; to submit just those:$' "$work/farm.err" &&
   [[ "$resubmit" == *" farm "*"--frames 1013 --chunk 5 "*"--wait -- "* ]]; then ok; else
  bad "a frame that is no image: status $status, $written written: $(cat "$work/farm.out" "$work/farm.err")"; fi
stamps() { stat -c '%n %i %Y' "$work/out2"/*.exr; }
before=$(stamps | grep -v 1013)
cp "$work/plate/shot.1013.dpx" "$work/broken/"
farm "${retry[@]}" >"$work/farm.out" 2>"$work/farm.err"
status=$?
if [ $status -eq 0 ] && grep -q '^submitted job [0-9]*: 1 tasks, 1 frames$' "$work/farm.out" &&
   grep -q '^filterhost: 23 of 24 frames are written already and left alone$' "$work/farm.err" &&
   same_pixels "$work/local/shot.1013.exr" "$work/out2/shot.1013.exr" && [ "$(stamps | grep -v 1013)" = "$before" ]; then ok; else
  bad "the same call once mended: status $status: $(cat "$work/farm.out" "$work/farm.err")"; fi
# The printed command is one sh reads, and farm takes it.
output=$(sh -c "$resubmit" 2>&1)
status=$?
if [ $status -eq 0 ] && printf '%s\n' "$output" | grep -q '^all 1 frames are written: nothing to submit$'; then ok; else
  bad "the printed command: status $status: $resubmit: $output"; fi

# scancel in the middle of the tasks: frames already written stay, no
# partial one, no temporary file.
wait_for_frame() {  # FOLDER: a first frame, within a minute
  local i
  for i in $(seq 1 600); do
    ls "$1"/*.exr >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
farm "$work/large/shot.####.dpx" "$work/cancelled/shot.####.exr" --frames 1001-1024 --chunk 5 --jobs 1 \
  >"$work/farm.out" 2>"$work/farm.err"
job=$(job_of "$work/farm.out")
if [ -n "$job" ] && wait_for_frame "$work/cancelled"; then
  scancel "$job"
  if job_gone "$job"; then
    count=$(ls "$work/cancelled" | grep -c '\.exr$')
    if [ "$count" -lt 24 ] && only_whole_frames "$work/cancelled" "$work/large_local"; then ok; else
      bad "scancel mid-run: $count frames, $(ls -A "$work/cancelled" | tr '\n' ' ')"; fi
  else
    bad "job $job still queued two minutes after scancel"
  fi
else
  bad "the large sequence wrote no frame: $(cat "$work/farm.out" "$work/farm.err")"
fi

# Ctrl-C while farm waits: the array cancelled, 130, the same clean end.
set -m
"$launcher" farm "$module" "$work/large/shot.####.dpx" "$work/interrupted/shot.####.exr" --frames 1001-1024 --chunk 5 --jobs 1 --wait \
  >"$work/farm.out" 2>"$work/farm.err" &
pid=$!
set +m
if wait_for_frame "$work/interrupted"; then
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  job=$(job_of "$work/farm.out")
  count=$(ls "$work/interrupted" | grep -c '\.exr$')
  if [ $status -eq 130 ] && [ -n "$job" ] && [ -z "$(squeue -h --jobs="$job" 2>/dev/null)" ] &&
     grep -q "^filterhost: cancelling job $job$" "$work/farm.err" && [ "$(tail -n 1 "$work/farm.err")" = "filterhost: cancelled" ] &&
     [ "$count" -lt 24 ] && only_whole_frames "$work/interrupted" "$work/large_local"; then ok; else
    bad "Ctrl-C during --wait: status $status, $count frames: $(cat "$work/farm.out" "$work/farm.err")"; fi
else
  kill -INT "$pid"
  wait "$pid"
  bad "the interrupted farm wrote no frame: $(cat "$work/farm.out" "$work/farm.err")"
fi

# --commands: one line a chunk, each run by sh writes its frames.
# A folder name beyond ASCII, with a quote in it, as sh must read it back.
listed="$work/listed ü 'q'"
output=$(farm "$work/plate/shot.####.dpx" "$listed/shot.####.exr" --frames 1001-1024 --chunk 5 --gamma 1.3 --commands)
status=$?
lines=$(printf '%s\n' "$output" | grep -c .)
while IFS= read -r line; do sh -c "$line" >/dev/null 2>&1 || bad "a --commands line: $line"; done <<<"$output"
same=yes
for f in $frames; do same_pixels "$work/local/shot.$f.exr" "$listed/shot.$f.exr" || same=no; done
if [ $status -eq 0 ] && [ "$lines" -eq 5 ] && [ $same = yes ] && [ ! -e "$listed/farm-logs" ] &&
   [[ "$output" == *"filterhost-node apply --gamma 1.3 --frames 1021-1024 --jobs 4 --skip-existing -- "* ]]; then ok; else
  bad "--commands: status $status, $lines lines, same as local: $same: $output"; fi

# sbatch refusing the job (a partition this cluster has not): said, exit 1,
# and nothing left in OUT's folder.
mkdir -p "$work/unsubmitted"
output=$(farm "$work/plate/shot.####.dpx" "$work/unsubmitted/shot.####.exr" --sbatch --partition=nosuch 2>&1)
status=$?
if [ $status -eq 1 ] && printf '%s\n' "$output" | grep -q 'invalid partition' &&
   printf '%s\n' "$output" | grep -q -x 'filterhost: sbatch submitted nothing' && [ -z "$(ls -A "$work/unsubmitted")" ]; then
  ok; else bad "a job sbatch refuses: status $status: $output: $(ls -A "$work/unsubmitted")"; fi

# What farm refuses before it submits anything.
refused() {  # EXPECTED-LINE FLAGS...
  local expected=$1
  shift
  output=$(farm "$work/plate/shot.####.dpx" "$work/refused/shot.####.exr" "$@" 2>&1)
  status=$?
  if [ $status -eq 2 ] && printf '%s\n' "$output" | grep -q -F -x "$expected" && [ ! -e "$work/refused" ]; then ok; else
    bad "farm $*: status $status: $output"; fi
}
refused "filterhost: --sbatch takes one sbatch option with its value in the same word, such as --partition=render, not render" \
  --sbatch render
refused "filterhost: --sbatch --array=0-3: farm makes the job array itself" --sbatch --array=0-3
refused "filterhost: --commands submits nothing to --wait for" --commands --wait
summary
