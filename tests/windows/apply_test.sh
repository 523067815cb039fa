#!/usr/bin/env bash
# apply_test.sh WINE-RUN STATE FILTERHOST MODULE CASES-FOLDER WORK-FOLDER
# `filterhost apply` as a user runs it: the converted files against the
# native build's conversion, the recorded flags replayed, the error cases
# and Ctrl-C. film_files_test.py covers the other formats.
set -uo pipefail
runner=$1 state=$2 filterhost=$3 module=$4 cases=$5 work=$6
[ -s "$cases/cases.txt" ] || { echo "no $cases/cases.txt: run the native tests first" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAILED: $*" >&2; }
apply() { "$runner" "$state" "$filterhost" apply "$module" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

while read -r input expected flags; do
  out="$work/$expected"
  # shellcheck disable=SC2086
  output=$(apply "$cases/$input" "$out" $flags)
  status=$?
  if [ $status -ne 0 ] || ! cmp -s "$out" "$cases/$expected"; then
    bad "$input $flags: status $status: $output"
    continue
  fi
  ok
  recorded=$(printf '%s\n' "$output" | sed -n 's/^recorded: //p')
  replay="$work/replay_$expected"
  # The recorded step, given back as flags, must convert to the same pixels.
  # shellcheck disable=SC2086
  rect=$(printf '%s\n' "$flags" | grep -o -- '--rect [^ ]*' || true)
  # shellcheck disable=SC2086
  output=$(apply "$cases/$input" "$replay" $recorded $rect)
  status=$?
  if [ $status -eq 0 ] && cmp -s "$replay" "$cases/$expected"; then
    ok
  else
    bad "replaying '$recorded' on $input: status $status: $output"
  fi
done <"$cases/cases.txt"

expect_failure() {  # NAME PATTERN OUT ARGS...
  local name=$1 pattern=$2 out=$3
  shift 3
  echo old >"$out"
  local output status
  output=$(apply "$@" "$out")
  status=$?
  if [ $status -eq 1 ] && printf '%s\n' "$output" | grep -qE "$pattern" && [ "$(cat "$out")" = old ] &&
     [ -z "$(find "$work" -name '*.tmp*' -o -name '.filterhost*' | head -1)" ]; then
    ok
  else
    bad "$name: status $status, output: $output"
  fi
}
{ printf 'P5\n8 8\n255\n'; head -c 64 /dev/zero | tr '\0' '\200'; } >"$work/grey.pgm"
expect_failure "greyscale document" '^filterhost: .*grey\.pgm: greyscale images are not supported: Pellandre converts RGB$' \
  "$work/grey_out.ppm" "$work/grey.pgm"
expect_failure "missing file" '^filterhost: .*no_such\.ppm: cannot open it' "$work/missing_out.ppm" \
  "$work/no_such.ppm"
module_dir=$(dirname "$module")
"$runner" "$state" "$filterhost" apply "$module_dir/fixtures/not_a_filter.8bf" "$cases/rgb8.ppm" \
  "$work/nf.ppm" >"$work/nf.txt" 2>&1
if [ $? -eq 1 ] && grep -q "is not a filter module" "$work/nf.txt" && [ ! -e "$work/nf.ppm" ]; then ok; else
  bad "not a filter: $(cat "$work/nf.txt")"; fi

# Ctrl-C while the plug-in converts in this process: the run ends as
# cancelled, nothing written. Sent once the plug-in's progress bar shows,
# drawn as for a terminal; the cancel wipes it.
FILTERHOST_TERMINAL=1 "$runner" "$state" "$filterhost" apply "$module" "$cases/large16.ppm" "$work/large_out.ppm" \
  --gamma 1.7 --jobs 1 >"$work/ctrl_c.txt" 2>&1 &
pid=$!
for _ in $(seq 1 1200); do grep -qa $'\r\\[' "$work/ctrl_c.txt" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
converting=$(grep -ca $'\r\\[' "$work/ctrl_c.txt")
kill -INT "$pid"
wait "$pid"
status=$?
# What a terminal shows: each line's text after its last carriage return.
said=$(sed 's/\r$//' "$work/ctrl_c.txt" | awk -F'\r' '{ print $NF }' | sed 's/ *$//' | grep -av '^$')
if [ "$converting" -gt 0 ] && [ $status -eq 130 ] && [ "$said" = "filterhost: cancelled" ] &&
   [ ! -e "$work/large_out.ppm" ]; then ok; else bad "Ctrl-C: status $status: $(od -c "$work/ctrl_c.txt" | tail -5)"; fi

# --dialog: the settings dialog starts from the flags; Enter keeps them,
# Escape cancels the run. Keys go in as real X input on the tests' display.
dialog_run() {  # KEY OUT
  "$runner" "$state" "$filterhost" apply "$module" "$cases/rgb8.ppm" "$2" --dialog --gamma 2.2 \
    >"$work/dialog.txt" 2>&1 &
  local pid=$! window= resend=0 display
  display=":$(tr -d '[:space:]' <"$state/display")"
  # A key sent while the window is still being mapped can be lost: sent
  # again every two seconds while the window stays.
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    window=$(DISPLAY=$display xdotool search --name '^Pellandre$' 2>/dev/null | head -1)
    if [ -n "$window" ] && [ $resend -le 0 ]; then
      DISPLAY=$display xdotool windowactivate --sync "$window" key "$1" 2>/dev/null
      resend=20
    fi
    resend=$((resend - 1))
    sleep 0.1
  done
  wait "$pid"
}
dialog_run Return "$work/dialog_ok.ppm"
status=$?
# The same settings without the dialog, for the pixels Enter must give.
apply "$cases/rgb8.ppm" "$work/gamma_2.2.ppm" --gamma 2.2 >/dev/null
if [ $status -eq 0 ] && tr -d '\r' <"$work/dialog.txt" | grep -qx "recorded: --direction log2lin --black 95 --white 685 --gamma 2.2" &&
   cmp -s "$work/dialog_ok.ppm" "$work/gamma_2.2.ppm"; then ok; else bad "dialog OK: status $status: $(cat "$work/dialog.txt")"; fi
dialog_run Escape "$work/dialog_cancel.ppm"
status=$?
if [ $status -eq 130 ] && grep -q "^filterhost: cancelled" "$work/dialog.txt" && [ ! -e "$work/dialog_cancel.ppm" ]; then
  ok; else bad "dialog Escape: status $status: $(cat "$work/dialog.txt")"; fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
