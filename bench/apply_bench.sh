#!/usr/bin/env bash
# Where the time of `filterhost apply` on a 4096 x 2160 16-bit image goes:
# starting Wine and the host, the plug-in's pass, and the file I/O.
#   bench/apply_bench.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
cmake --build --preset windows >/dev/null
work=build/windows/apply_bench
mkdir -p "$work"
[ -s "$work/frame16.ppm" ] || oiiotool --pattern fill:topleft=0,0,0:topright=1,1,1:bottomleft=0,0,0:bottomright=1,1,1 4096x2160 3 -d uint16 -o "$work/frame16.ppm"
module=build/windows/Pellandre.8bf
best() {  # best wall time of $runs runs of the command
  local t best=
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -o "$work/time.txt" -f %e "$@" >/dev/null 2>&1
    t=$(tail -1 "$work/time.txt")
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  echo "$best"
}
. scripts/wine-env
wine_env_up "$PWD/build/windows/wine" private
trap "wine_env_down \"$PWD/build/windows/wine\"" EXIT
host=build/windows/filterhost.exe
start=$(best wine "$host" info "$module")
pass=$(best wine "$host" run "$module" --depth 16 --size 4096x2160)
apply=$(best wine "$host" apply "$module" "$work/frame16.ppm" "$work/linear16.ppm" --direction log2lin)
echo "| step | seconds |"
echo "| --- | --- |"
echo "| Wine process and host start (info) | $start |"
echo "| + the plug-in's pass on 4096 x 2160 x 16-bit (run) | $pass |"
echo "| + reading and writing the PPM files (apply) | $apply |"
