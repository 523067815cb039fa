#!/usr/bin/env bash
# What a serial `scripts/filterhost apply` costs on a small image, without a
# display and with one present (a private Xvfb here), and the first call
# after the shared wineserver has ended: the median of RUNS runs each.
#   bench/launch_bench.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
cmake --build --preset windows >/dev/null
work=build/windows/launch_bench
mkdir -p "$work"
module=build/windows/Pellandre.8bf
[ -s "$work/in.ppm" ] || convert -size 64x48 gradient:black-white -depth 16 "$work/in.ppm"
once() { scripts/filterhost apply "$module" "$work/in.ppm" "$work/out.ppm" --direction log2lin >/dev/null 2>&1; }
median() {  # the median wall time of $runs runs of the command
  local t
  for _ in $(seq 1 "$runs"); do
    [ -n "${BEFORE:-}" ] && $BEFORE
    TIMEFORMAT=%R
    { time "$@"; } 2>&1
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
end_server() { WINEPREFIX="$PWD/build/windows/wine-cli/headless/prefix" wineserver -k 2>/dev/null || true; sleep 0.2; }
once  # the prefix and the server exist from here on
headless=$(env -u DISPLAY bash -c "$(declare -f once median); runs=$runs module=$module work=$work; median once")
xvfb_log=$work/xvfb.log
Xvfb :97 -nolisten tcp >"$xvfb_log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
displayed=$(DISPLAY=:97 bash -c "$(declare -f once median); runs=$runs module=$module work=$work; median once")
cold=$(env -u DISPLAY BEFORE=end_server bash -c "$(declare -f once median end_server); runs=$runs module=$module work=$work; median once")
echo "| serial apply, 64 x 48 x 16-bit, median of $runs | seconds |"
echo "| --- | --- |"
echo "| without DISPLAY | $headless |"
echo "| with a display present | $displayed |"
echo "| first call after the wineserver ended | $cold |"
