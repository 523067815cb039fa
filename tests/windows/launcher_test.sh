#!/usr/bin/env bash
# launcher_test.sh LAUNCHER MODULE CASES-FOLDER WORK-FOLDER
# scripts/filterhost as users run it, without a display, on a Wine state of
# its own: a Ctrl-C while it creates the prefix, 16 runs at once creating it
# together against the same runs done one after another, Ctrl-C at each
# stage of a run, a killed wineserver, what a user sees on failures, and the
# progress bar on a terminal.
set -uo pipefail
# Job control: a background job's SIGINT is then not ignored, as a terminal's
# foreground run's is not, and each job has a process group of its own.
set -m
launcher=$1 module=$2 cases=$3 work=$4
[ -s "$cases/large16.ppm" ] || { echo "no $cases/large16.ppm: run the native tests first" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work/out"
export FILTERHOST_WINE_STATE="$work/wine" WINE_ENV_LINGER=20
unset DISPLAY
headless="$FILTERHOST_WINE_STATE/headless"
server_prefix="$headless/prefix"
trap 'WINEPREFIX=$server_prefix wineserver -k 2>/dev/null; mountpoint -q "$work/full" && umount "$work/full"' EXIT
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAILED: $*" >&2; }
no_temporaries() { [ -z "$(find "$work" -path "$work/wine" -prune -o -name '.*.tmp' -print | head -1)" ]; }
echo old >"$work/old"
is_old() { cmp -s "$1" "$work/old"; }
# What a terminal shows of FILE: each line's text after its last carriage return.
shown() { sed 's/\r$//; s/\^C//g' "$1" | awk -F'\r' '{ print $NF }' | sed 's/ *$//' | grep -av '^$'; }

# A run's stages, each known by a marker that stays once it is there: a
# signal sent once the marker shows hits that stage however loaded the
# machine is. A run's processes are those whose environment names its run
# folder, which the launcher's child shows as it starts Wine.
#   prefix       the launcher has begun to create the Wine prefix
#   waiting      the launcher waits for the Wine state's lock, which the test holds
#   wine         the launcher starts Wine
#   exe          filterhost.exe runs
#   reading      filterhost-io serves filterhost.exe: one it started, or the
#                launcher's standby once taken (its ticket, written before
#                Wine starts, gone while filterhost.exe runs)
#   converting   the plug-in's progress bar shows (drawn as for a terminal)
#   workers:N    N worker processes have started
#   frame:FILE   FILE, a frame of a sequence, is written
#   writing      OUT's temporary is there
#   written      OUT is replaced
run_folder=
find_run_folder() {  # PID
  local child
  [ -z "$run_folder" ] || return 0
  for child in $(ps -o pid= --ppid "$1"); do
    run_folder=$(tr '\0' '\n' <"/proc/$child/environ" 2>/dev/null | sed -n 's/^FILTERHOST_RUN_FOLDER=//p')
    [ -z "$run_folder" ] || return 0
  done
  return 1
}
run_processes() {
  [ -z "$run_folder" ] || grep -lzsxF "FILTERHOST_RUN_FOLDER=$run_folder" /proc/[0-9]*/environ | sed 's|^/proc/||; s|/environ$||'
}
run_commands() {  # one line each: "PID: COMMAND"
  local p c
  for p in $(run_processes); do c=$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null) && echo "$p: $c"; done
}
reached() {  # STAGE PID OUT LOG
  case $1 in
    prefix) compgen -G "$headless/prefix.new.*" >/dev/null ;;
    waiting) ps -o comm= --ppid "$2" | grep -qx flock ;;
    wine) find_run_folder "$2" ;;
    # The commands taken whole first: grep -q ending early would fail the pipe.
    exe) find_run_folder "$2" && commands=$(run_commands) && grep -q 'filterhost\.exe apply ' <<<"$commands" ;;
    reading) find_run_folder "$2" && commands=$(run_commands) && { grep -q 'filterhost-io serve ' <<<"$commands" ||
      { grep -q 'filterhost-io standby ' <<<"$commands" && grep -q 'filterhost\.exe apply ' <<<"$commands" &&
        [ ! -e "${run_folder#Z:}/io-standby" ]; }; } ;;
    converting) grep -qa $'\r\\[' "$4" ;;
    workers:*) find_run_folder "$2" && [ "$(run_commands | grep -c 'filterhost\.exe worker ')" -ge "${1#workers:}" ] ;;
    frame:*) [ -s "${1#frame:}" ] ;;
    writing) compgen -G "$(dirname "$3")/.$(basename "$3").*.tmp" >/dev/null ;;
    written) [ -s "$3" ] && ! is_old "$3" ;;
    *) echo "no stage $1" >&2; return 1 ;;
  esac
}
# await STAGE PID OUT LOG: false if the run ended first, or a minute passed.
await() {
  local i
  for i in $(seq 3000); do
    find_run_folder "$2"
    reached "$@" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}
# watch_run PID FILE: the commands of the run PID launched, as often as
# they can be seen while it lasts, to FILE; its status.
watch_run() {
  run_folder=
  : >"$2"
  while kill -0 "$1" 2>/dev/null; do
    find_run_folder "$1" && run_commands >>"$2"
    sleep 0.02
  done
  wait "$1"
}
# Once the launcher has ended, so has everything its run started.
run_ended() {
  local i
  for i in $(seq 100); do
    [ -z "$(run_processes)" ] && return 0
    sleep 0.1
  done
  return 1
}

# cancel_at STAGE OUT WHOLE IN FLAGS...: a SIGINT to the launcher (SIGNAL, and
# to its process group with GROUP set) once the run shows STAGE. Until OUT
# is written the run is cancelled: 128 + the signal, the one line that says
# so, OUT as it was. Once it is written the cancel comes too late: 0, OUT
# and the lines those of WHOLE, a whole run's output (its lines in
# WHOLE.txt). While it is written, either, as the run says. Nothing is left
# over, and nothing of the run goes on.
cancel_at() {
  local stage=$1 out=$2 whole=$3 in=$4 signal=${SIGNAL:-INT}
  shift 4
  local name="SIG$signal${GROUP:+ to the group} at $stage, $* into $(basename "$out")"
  echo old >"$out"
  run_folder=
  local env=()
  # The bar is drawn only for a terminal, or where the launcher says there is one.
  [ "$stage" = converting ] && env+=(FILTERHOST_TERMINAL=1)
  if [ "$stage" = waiting ]; then
    exec 8>"$headless/lock"
    flock 8
  fi
  env "${env[@]}" "$launcher" apply "$module" "$in" "$out" "$@" >"$work/cancel.txt" 2>&1 8>&- &
  local pid=$! status=0 reached=yes
  await "$stage" "$pid" "$out" "$work/cancel.txt" || reached=
  kill -"$signal" ${GROUP:+--} ${GROUP:+-}"$pid" 2>/dev/null
  [ "$stage" = waiting ] && exec 8>&-
  ended_within 60 "$pid" status || { bad "$name: still running a minute later"; return; }
  [ -n "$reached" ] || { bad "$name: the run never showed it: status $status, $(cat "$work/cancel.txt")"; return; }
  local said cancelled= done= want=130 line="filterhost: cancelled"
  case $signal in TERM) want=143 line="filterhost: cancelled by SIGTERM" ;; HUP) want=129 line="filterhost: cancelled by SIGHUP" ;; esac
  said=$(shown "$work/cancel.txt")
  [ $status -eq $want ] && is_old "$out" && [ "$said" = "$line" ] && cancelled=yes
  [ $status -eq 0 ] && cmp -s "$out" "$whole" && [ "$said" = "$(shown "$whole.txt" | sed "s|$whole|$out|g")" ] && done=yes
  case $stage in
    written) [ -n "$done" ] ;;
    writing) [ -n "$cancelled$done" ] ;;
    *) [ -n "$cancelled" ] ;;
  esac
  if [ $? -eq 0 ] && no_temporaries && run_ended; then ok; else
    bad "$name: status $status, OUT $(head -c 20 "$out" | tr -c '[:print:]' .), $said, left: $(run_commands)"; fi
}

# A run that hangs is ended by what it started: the launcher, every process
# below it and their process groups (Wine's workers share filterhost.exe's),
# and every process of its run folder.
end_run() {  # PID
  local run=" $1 " more=yes stat pid ppid fields
  while [ -n "$more" ]; do
    more=
    for stat in /proc/[0-9]*/stat; do
      fields=$(cat "$stat" 2>/dev/null) || continue
      pid=${stat#/proc/}
      pid=${pid%/stat}
      # The parent follows the state, after the name in brackets, which may hold spaces.
      fields=${fields##*) }
      ppid=${fields#* }
      ppid=${ppid%% *}
      case $run in *" $ppid "*) case $run in *" $pid "*) ;; *) run="$run$pid " more=yes ;; esac ;; esac
    done
  done
  for pid in $run; do kill -KILL -- -"$pid" "$pid" 2>/dev/null; done
  for pid in $(run_processes); do kill -KILL "$pid" 2>/dev/null; done
}
# ended_within SECONDS PID VAR: waits for the run, its status into VAR; a run
# still going then is ended by end_run, and the answer is false.
ended_within() {
  local tenths=$(($1 * 10)) code=0
  for _ in $(seq "$tenths"); do kill -0 "$2" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$2" 2>/dev/null; then
    end_run "$2"
    wait "$2"
    return 1
  fi
  wait "$2" || code=$?
  printf -v "$3" '%s' "$code"
}

# Ctrl-C while the launcher creates the prefix: no half prefix left for the next call.
cancel_at prefix "$work/out/first.ppm" "" "$cases/rgb8.ppm"
if [ ! -e "$server_prefix" ] && [ -z "$(ls -d "$headless"/prefix.new.* 2>/dev/null)" ]; then
  ok; else bad "an interrupted creation left $(ls "$headless")"; fi

# 16 at once, creating the prefix together, then the same settings one by one.
settings=("--direction log2lin" "--direction lin2log --gamma 1.7" "--gamma 0.6 --rect 3,4,20,30 --tile 8x5"
          "--direction lin2log --no-big-document --tile 7")
pids=()
for i in $(seq 0 15); do
  # shellcheck disable=SC2086
  "$launcher" apply "$module" "$cases/rgb16.ppm" "$work/out/together$i.ppm" ${settings[i % 4]} \
    >"$work/out/together$i.txt" 2>&1 &
  pids+=($!)
done
for i in $(seq 0 15); do
  status=0
  wait "${pids[i]}" || status=$?
  [ $status -eq 0 ] && [ -s "$work/out/together$i.ppm" ] || bad "run $i of 16 at once: status $status: $(cat "$work/out/together$i.txt")"
done
for k in 0 1 2 3; do
  # shellcheck disable=SC2086
  if ! "$launcher" apply "$module" "$cases/rgb16.ppm" "$work/out/serial$k.ppm" ${settings[k]} >/dev/null 2>&1; then
    bad "serial run $k"
    continue
  fi
  same=yes
  for i in $k $((k + 4)) $((k + 8)) $((k + 12)); do cmp -s "$work/out/together$i.ppm" "$work/out/serial$k.ppm" || same=; done
  if [ -n "$same" ]; then ok; else bad "16 at once differ from serial runs with ${settings[k]}"; fi
done

# Ctrl-C at each stage of a run of a large image, in one process as the
# editor converts it; bands over workers below.
"$launcher" apply "$module" "$cases/large16.ppm" "$work/out/large.ppm" --gamma 1.7 --jobs 1 >"$work/out/large.ppm.txt" 2>&1 ||
  bad "a whole run of the large image: $(cat "$work/out/large.ppm.txt")"
for stage in waiting wine exe reading converting writing written; do
  cancel_at $stage "$work/out/cancel.ppm" "$work/out/large.ppm" "$cases/large16.ppm" --gamma 1.7 --jobs 1
done
# The same image in bands over four workers: every worker stops, and OUT stays.
"$launcher" apply "$module" "$cases/large16.ppm" "$work/out/bands.ppm" --gamma 1.7 --jobs 4 --band-rows 64 \
  >"$work/out/bands.ppm.txt" 2>&1 || bad "a whole banded run of the large image: $(cat "$work/out/bands.ppm.txt")"
for stage in workers:1 workers:4 writing; do
  cancel_at $stage "$work/out/bands_cancel.ppm" "$work/out/bands.ppm" "$cases/large16.ppm" --gamma 1.7 --jobs 4 \
    --band-rows 64
done

# A 16-bit document converts by table, here, a band after another as they
# are read: the bytes of one run, with no worker started; Ctrl-C stops it.
mkdir -p "$work/here"
"$launcher" apply "$module" "$cases/large16.ppm" "$work/here/here.ppm" --gamma 1.7 --jobs 4 >"$work/here/here.ppm.txt" 2>&1 &
watch_run $! "$work/here/seen.txt"
status=$?
started=$(grep -c 'filterhost\.exe worker ' "$work/here/seen.txt")
if [ $status -eq 0 ] && [ "$started" = 0 ] && cmp -s "$work/here/here.ppm" "$work/out/large.ppm"; then ok; else
  bad "bands converted here: status $status, $started workers: $(cat "$work/here/here.ppm.txt")"; fi
for stage in converting writing; do
  cancel_at $stage "$work/here/cancel.ppm" "$work/here/here.ppm" "$cases/large16.ppm" --gamma 1.7 --jobs 4
done

# As a terminal sends it, to the whole process group: still one cancel.
GROUP=yes cancel_at converting "$work/out/group.ppm" "" "$cases/large16.ppm" --jobs 1
# To the whole group while a banded run starts its workers: a signal that
# caught Wine starting one left it waiting for ever.
for stage in exe workers:1 workers:2 workers:4 workers:5; do
  GROUP=yes cancel_at $stage "$work/out/group_bands.ppm" "" "$cases/large16.ppm" --jobs 16 --band-rows 64
done

# A sequence's workers each take a process forked for them from the
# launcher's filterhost-io (which loads OpenImageIO while Wine starts, for
# these TIFF outputs), none starts one of its own, the frames are those of a
# --jobs 1 run (their pixels: a TIFF holds its time of writing), and no
# standby is left once the run is over.
# Frames large enough that each worker's lasts to be seen.
mkdir -p "$work/standby"
oiiotool --pattern noise:type=uniform:min=0:max=1 1600x1000 3 -d uint16 -o "$work/standby/s.0001.ppm"
for frame in 2 3; do ln -sf s.0001.ppm "$work/standby/s.000$frame.ppm"; done
"$launcher" apply "$module" "$work/standby/s.####.ppm" "$work/standby/one.####.tif" --jobs 1 >/dev/null 2>&1 ||
  bad "a sequence to TIFF with --jobs 1"
"$launcher" apply "$module" "$work/standby/s.####.ppm" "$work/standby/o.####.tif" --jobs 3 >"$work/standby.txt" 2>&1 &
watch_run $! "$work/standby/seen.txt"
status=$?
own=
# The launcher's, and one forked for each of the three workers.
taken=$(grep 'filterhost-io standby ' "$work/standby/seen.txt" | cut -d: -f1 | sort -u | wc -l)
grep -q 'filterhost-io serve ' "$work/standby/seen.txt" && own=yes
same=yes
for frame in 1 2 3; do
  idiff -q -fail 0 "$work/standby/one.000$frame.tif" "$work/standby/o.000$frame.tif" >/dev/null 2>&1 || same=no
done
if [ $status -eq 0 ] && [ "$taken" -eq 4 ] && [ -z "$own" ] && [ $same = yes ] && run_ended; then ok; else
  bad "workers' standbys: status $status, $taken seen, own ${own:-none}, same $same: $(cat "$work/standby.txt")"; fi

# Started with SIGINT ignored, as a script's `cmd &` or Popen starts it: the
# run ignores it throughout, as asked, and a SIGINT to its group at any
# moment of a sequence's start leaves every frame written. It once hung.
mkdir -p "$work/ignored"
for frame in 1 2 3 4 5 6; do cp "$cases/rgb8.ppm" "$work/ignored/s.000$frame.ppm"; done
for stage in wine exe workers:1 workers:2 "frame:$work/ignored/o.0001.ppm"; do
  rm -f "$work/ignored/"o.*
  run_folder=
  # A job of its own group (set -m), as setsid would make it.
  (trap '' INT; exec "$launcher" apply "$module" "$work/ignored/s.####.ppm" "$work/ignored/o.####.ppm" \
    --jobs 3 --direction log2lin >"$work/ignored.txt" 2>&1) &
  pid=$!
  reached=yes
  await "$stage" "$pid" "" "" || reached=
  kill -INT -- -"$pid" 2>/dev/null
  ended_within 30 "$pid" status || { bad "SIGINT ignored, then sent at $stage of a sequence: still running 30 s later"; continue; }
  if [ -n "$reached" ] && [ $status -eq 0 ] && [ "$(ls "$work/ignored/" | grep -c '^o\.')" -eq 6 ] && no_temporaries; then ok; else
    bad "SIGINT ignored, then sent at $stage of a sequence (reached: ${reached:-no}): status $status: $(cat "$work/ignored.txt")"; fi
done

# SIGTERM and SIGHUP end a run as Ctrl-C does, with 128 + the signal, and say which.
for signal in TERM HUP; do
  SIGNAL=$signal cancel_at converting "$work/out/signalled.ppm" "" "$cases/large16.ppm" --jobs 1
done

# A wineserver ended under a run: a failure, never success without OUT.
echo old >"$work/out/killed.ppm"
run_folder=
"$launcher" apply "$module" "$cases/large16.ppm" "$work/out/killed.ppm" --gamma 1.7 --jobs 1 >"$work/killed.txt" 2>&1 &
pid=$!
await reading "$pid" "" "" || bad "a run to kill the wineserver under never started filterhost-io: $(cat "$work/killed.txt")"
WINEPREFIX=$server_prefix wineserver -k
ended_within 60 "$pid" status || bad "a wineserver killed under a run: still running a minute later"
if [ $status -eq 1 ] && is_old "$work/out/killed.ppm" && grep -q "ended before it finished" "$work/killed.txt" && run_ended; then
  ok; else bad "killed wineserver: status $status: $(cat "$work/killed.txt")"; fi
"$launcher" info "$module" >/dev/null 2>&1 || bad "info after the wineserver was killed"
# The same, outright, under a sequence's workers: it once left the run waiting for ever.
mkdir -p "$work/killed_seq"
for frame in $(seq 10 29); do cp "$cases/large16.ppm" "$work/killed_seq/s.00$frame.ppm"; done
run_folder=
"$launcher" apply "$module" "$work/killed_seq/s.####.ppm" "$work/killed_seq/o.####.ppm" --jobs 8 \
  >"$work/killed.txt" 2>&1 &
pid=$!
await workers:8 "$pid" "" "" || bad "a sequence to kill the wineserver under never started its workers: $(cat "$work/killed.txt")"
WINEPREFIX=$server_prefix wineserver -k 9
ended_within 60 "$pid" status || bad "a wineserver killed under a sequence: still running 60 s later"
# Each worker's filterhost-io takes its temporary away once its client is gone.
for _ in $(seq 50); do no_temporaries && break; sleep 0.1; done
if [ $status -eq 1 ] && no_temporaries; then ok; else
  bad "a wineserver killed under a sequence: status $status: $(cat "$work/killed.txt") $(find "$work/killed_seq" -name '.*.tmp')"; fi

# What a user sees: STATUS PATTERN ARGS... (OUT last).
expect() {
  local status=$1 pattern=$2 output actual=0
  shift 2
  output=$("$launcher" "$@" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}") || actual=$?
  if [ $actual -eq "$status" ] && printf '%s\n' "$output" | grep -qE "$pattern" && ! printf '%s\n' "$output" | grep -q '\.tmp'; then
    ok; else bad "$*: status $actual: $output"; fi
}
expect 2 '^filterhost: --rect 20,0,3,8 is inverted: its bottom lies above its top' \
  apply "$module" "$cases/rgb8.ppm" "$work/out/rect.ppm" --rect 20,0,3,8
expect 2 '^filterhost: --rect 0,9,3,8 is inverted: its right lies left of its left' \
  apply "$module" "$cases/rgb8.ppm" "$work/out/rect.ppm" --rect 0,9,3,8
expect 1 '^filterhost: --rect lies outside the ' apply "$module" "$cases/rgb8.ppm" "$work/out/rect.ppm" --rect 0,0,3,800
expect 2 'about shows a window: set DISPLAY' about "$module"
# Help shows no window, so it needs no display.
expect 0 '^usage: filterhost about' about --help
expect 0 '^usage: filterhost apply' apply --dialog --help
expect 0 '^property list "PIPL"' info "$module"
mkdir -p "$work/full"
if mount -t tmpfs -o size=1m tmpfs "$work/full" 2>/dev/null; then
  echo old >"$work/full/out.ppm"
  expect 1 "^filterhost: .*full/out\.ppm: cannot write it: no space left on device$" \
    apply "$module" "$cases/large16.ppm" "$work/full/out.ppm"
  if [ "$(cat "$work/full/out.ppm")" = old ] && [ "$(ls -A "$work/full")" = out.ppm ]; then ok; else
    bad "a full disk left $(ls -A "$work/full")"; fi
  umount "$work/full"
else
  echo "skipped the full disk: cannot mount a small tmpfs here" >&2
fi

# Replacing OUT keeps its permission bits, and a link with its target.
echo old >"$work/out/mode.ppm"
chmod 640 "$work/out/mode.ppm"
"$launcher" apply "$module" "$cases/rgb8.ppm" "$work/out/mode.ppm" --direction log2lin >/dev/null 2>&1
if [ "$(stat -c %a "$work/out/mode.ppm")" = 640 ] && cmp -s "$work/out/mode.ppm" "$cases/rgb8_log2lin.ppm"; then ok; else
  bad "permission bits: now $(stat -c %a "$work/out/mode.ppm")"; fi
mkdir -p "$work/real"
echo old >"$work/real/target.ppm"
ln -s ../real/target.ppm "$work/out/link.ppm"
ln -s link.ppm "$work/out/link2.ppm"
"$launcher" apply "$module" "$cases/rgb8.ppm" "$work/out/link2.ppm" --direction log2lin >/dev/null 2>&1
if [ -L "$work/out/link.ppm" ] && [ -L "$work/out/link2.ppm" ] && cmp -s "$work/real/target.ppm" "$cases/rgb8_log2lin.ppm" &&
   no_temporaries; then ok; else bad "a link to OUT: $(ls -l "$work/out/link.ppm" "$work/out/link2.ppm")"; fi
# The same without MODULE, through OpenImageIO, and for a sequence's frames.
for name in mode.exr seq.0001.exr; do echo old >"$work/out/$name"; chmod 600 "$work/out/$name"; done
cp "$cases/rgb8.ppm" "$work/out/seq.0001.ppm"
"$launcher" apply "$cases/rgb8.ppm" "$work/out/mode.exr" >/dev/null 2>&1
"$launcher" apply "$work/out/seq.####.ppm" "$work/out/seq.####.exr" >/dev/null 2>&1
if [ "$(stat -c %a "$work/out/mode.exr") $(stat -c %a "$work/out/seq.0001.exr")" = "600 600" ]; then ok; else
  bad "permission bits without MODULE: $(stat -c %a "$work/out/mode.exr" "$work/out/seq.0001.exr")"; fi
# A link to a file not there yet makes its target.
ln -s ../real/made.exr "$work/out/dangling.exr"
"$launcher" apply "$cases/rgb8.ppm" "$work/out/dangling.exr" >/dev/null 2>&1
if [ -L "$work/out/dangling.exr" ] && [ -s "$work/real/made.exr" ]; then ok; else
  bad "a dangling link: $(ls -l "$work/out/dangling.exr" "$work/real" 2>&1)"; fi
# Names as Linux holds them: beyond ASCII, in folders beyond ASCII, and with
# what no Windows name holds. Each is shown as typed, lines end in \n alone.
mkdir -p "$work/names/uni/Проект"
cp "$cases/rgb8.ppm" "$work/names/ünï—códe 日本.ppm"
cp "$cases/rgb8.ppm" "$work/names/uni/Проект/x.ppm"
for pair in "ünï—códe 日本.ppm|日本.ppm" "uni/Проект/x.ppm|выход.ppm" "uni/Проект/x.ppm|uni/Проект/é.ppm" \
            "ünï—códe 日本.ppm|q\"uote.ppm" "ünï—códe 日本.ppm|st*r:co<lo>n?.ppm"; do
  in=${pair%%|*} out=${pair##*|}
  (cd "$work/names" && "$launcher" apply "$module" "$in" "$out" --direction log2lin) >"$work/names.txt" 2>&1
  status=$?
  if [ $status -eq 0 ] && cmp -s "$work/names/$out" "$cases/rgb8_log2lin.ppm" && grep -qxF "wrote $out" "$work/names.txt" &&
     ! grep -q $'\r' "$work/names.txt"; then ok; else bad "names $in to $out: $status $(cat "$work/names.txt")"; fi
done
# A name that would drive the terminal, or split a line, is shown escaped.
(cd "$work/names" && "$launcher" apply "$module" "ünï—códe 日本.ppm" $'esc\e[2J\n.ppm') >"$work/names.txt" 2>&1
if grep -qxF 'wrote esc\x1b[2J\x0a.ppm' "$work/names.txt" && [ -s "$work/names/"$'esc\e[2J\n.ppm' ]; then ok; else
  bad "a name with ESC and a newline: $(od -c "$work/names.txt" | head -5)"; fi
# On a terminal: the bar arrives as plain text and carriage returns, ends
# with its final count, and a Ctrl-C typed there wipes it; off a terminal
# there is none.
on_terminal() { python3 "$(dirname "$0")/on_terminal.py" "$@"; }
bands=("$launcher" apply "$module" "$cases/large16.ppm" "$work/terminal.ppm" --jobs 2 --band-rows 16)
on_terminal no "$work/terminal.txt" "${bands[@]}"
status=$?
last=$(tr '\r' '\n' <"$work/terminal.txt" | grep -a ' bands' | tail -1)
if [ $status -eq 0 ] && ! grep -qa $'\e' "$work/terminal.txt" && grep -qa $'\r\\[#' "$work/terminal.txt" &&
   [[ $last =~ \]\ ([0-9]+)/([0-9]+)\ bands ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ]; then ok; else
  bad "the bar on a terminal: $status $(od -c "$work/terminal.txt" | head -8)"; fi
echo old >"$work/terminal.ppm"
on_terminal yes "$work/terminal.txt" "${bands[@]}"
status=$?
said=$(shown "$work/terminal.txt")
if [ $status -eq 130 ] && [ "$said" = "filterhost: cancelled" ] && ! grep -qa $'\e' "$work/terminal.txt" &&
   [ "$(cat "$work/terminal.ppm")" = old ] && no_temporaries; then ok; else
  bad "Ctrl-C on a terminal: $status [$said] $(od -c "$work/terminal.txt" | tail -8)"; fi
"${bands[@]}" >"$work/terminal.txt" 2>&1
if [ $? -eq 0 ] && ! grep -qa $'\r' "$work/terminal.txt" && ! grep -qa 'bands' "$work/terminal.txt"; then ok; else
  bad "a bar off a terminal: $(od -c "$work/terminal.txt" | head -5)"; fi
no_temporaries || bad "temporary files left: $(find "$work" -name '.*.tmp')"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
