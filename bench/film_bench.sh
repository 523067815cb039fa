#!/usr/bin/env bash
# Film work side by side with oiiotool in one run: one 4096 x 2160 10-bit DPX
# to a piz float EXR, the same with nothing to convert, a sequence of 2048 x
# 1556 DPX frames, one 4096 x 2160 16-bit PPM against ImageMagick, and the
# peak memory of the DPX run. Each time is the median of five runs, every run
# to an output not there yet; each ratio is shown beside its goal.
#   bench/film_bench.sh [FRAMES]    (default: 48 frames)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
frames=${1:-48}
load_start=$(cat /proc/loadavg)
cmake --build --preset windows >/dev/null
work=build/windows/film_bench
mkdir -p "$work/in"
fh=scripts/filterhost
oiio=/usr/bin/oiiotool
magick=/usr/bin/convert

# oiiotool has no Cineon space of its own: this one has the plug-in's
# default curve (black 95, white 685, film gamma 0.6). LogAffine's forward
# is linear to log, so the log space reaches linear by its inverse.
config=$work/config.ocio
awk 'BEGIN {
  off = exp(log(10) * (95 - 685) * 0.002 / 0.6)
  print "ocio_profile_version: 2"
  print "roles:\n  default: linear\n  reference: linear\n  scene_linear: linear"
  print "displays:\n  none:\n    - !<View> {name: raw, colorspace: linear}"
  print "active_displays: []\nactive_views: []"
  print "colorspaces:\n  - !<ColorSpace>\n    name: linear"
  print "  - !<ColorSpace>\n    name: cineon_log"
  printf "    to_scene_reference: !<LogAffineTransform> {base: 10, log_side_slope: %.11f, log_side_offset: %.11f, " \
    "lin_side_slope: %.11f, lin_side_offset: %.11f, direction: inverse}\n", 300 / 1023, 685 / 1023, 1 - off, off
}' >"$config"
if command -v ociocheck >/dev/null; then
  ociocheck --iconfig "$config" >"$work/ociocheck.txt" || { cat "$work/ociocheck.txt" >&2; exit 1; }
fi

[ -s "$work/big.dpx" ] || "$magick" -size 4096x2160 -seed 3 plasma:fractal -depth 10 "$work/big.dpx"
[ -s "$work/big16.ppm" ] || "$magick" -size 4096x2160 -seed 4 plasma:fractal -depth 16 "$work/big16.ppm"
[ -s "$work/in/f.0001.dpx" ] || "$magick" -size 2048x1556 -seed 3 plasma:fractal -depth 10 "$work/in/f.0001.dpx"
for f in $(seq 2 "$frames"); do
  [ -s "$work/in/f.$(printf %04d "$f").dpx" ] || cp "$work/in/f.0001.dpx" "$work/in/f.$(printf %04d "$f").dpx"
done
# A wrong direction or offset would time another curve: 95 and 685 must give 0 and 1.
for code in 95 685; do
  v=$(awk -v c=$code 'BEGIN { printf "%.9f", c / 1023 }')
  "$oiio" --pattern "constant:color=$v,$v,$v" 2x2 3 -d uint10 -o "$work/code.dpx"
  lin=$("$oiio" --colorconfig "$config" "$work/code.dpx" --colorconvert cineon_log linear --printstats |
    awk '/Stats Avg/ { print $3 }')
  want=$([ $code = 95 ] && echo 0 || echo 1)
  awk -v l="$lin" -v w="$want" 'BEGIN { exit !(l - w < 1e-3 && w - l < 1e-3) }' ||
    { echo "film_bench: code $code goes to $lin through $config, not $want" >&2; exit 1; }
done

seconds() {  # wall time of the command, its output discarded
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "film_bench: failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}
middle() { sort -g | sed -n 3p; }  # of five lines
timed() {  # OUT COMMAND...: five runs, OUT (a file, or a folder with a /) removed before each, untimed
  local out=$1
  shift
  for _ in 1 2 3 4 5; do
    rm -rf "$out"
    [ "${out%/}" = "$out" ] || mkdir -p "$out"
    seconds "$@"
  done | middle
}

"$fh" apply "$work/in/f.0001.dpx" "$work/warm.exr" >/dev/null  # the first start of a prefix is slow
big=$work/big.dpx exr=$work/big_out.exr
lin=$(timed "$exr" "$fh" apply "$big" "$exr" --direction log2lin)
oiio_lin=$(timed "$work/oiio.exr" "$oiio" --colorconfig "$config" "$big" --colorconvert cineon_log linear \
  -d float --compression piz -o "$work/oiio.exr")
agree=$("$oiio" "$exr" "$work/oiio.exr" --diff 2>&1 | awk '/Max error/ { print $4; exit }' || true)
copy=$(timed "$exr" "$fh" apply "$big" "$exr" --rect 0,0,0,0)
oiio_copy=$(timed "$work/oiio.exr" "$oiio" "$big" -d float --compression piz -o "$work/oiio.exr")

seq_in=$work/in/f.####.dpx
seq_def=$(timed "$work/out/" "$fh" apply "$seq_in" "$work/out/f.####.exr" --frames "1-$frames" --direction log2lin)
seq_j1=$(timed "$work/out/" "$fh" apply "$seq_in" "$work/out/f.####.exr" --frames "1-$frames" --direction log2lin \
  --jobs 1)
seq_oiio=$(timed "$work/out/" "$oiio" --frames "1-$frames" --colorconfig "$config" "$work/in/f.#.dpx" \
  --colorconvert cineon_log linear -d float --compression piz -o "$work/out/o.#.exr")

ppm=$work/big16.ppm ppm_out=$work/big16_out.ppm
ppm16=$(timed "$ppm_out" "$fh" apply "$ppm" "$ppm_out" --jobs 16 --direction log2lin)
ppm1=$(timed "$ppm_out" "$fh" apply "$ppm" "$ppm_out" --jobs 1 --direction log2lin)
ppm_magick=$(timed "$ppm_out" "$magick" "$ppm" -set colorspace Log -colorspace RGB "$ppm_out")

# Wine starts a worker as a grandchild, orphaned at once: no rusage sums it,
# so the launcher runs in a session of its own and the session is sampled.
# Wineserver and Wine's services run in sessions of their own, left out.
tree_peak() {  # OUT COMMAND...: peaks in KB of the session's summed RSS and PSS, and /usr/bin/time's
  local pid rss=0 pss=0 r p
  rm -f "$1"
  shift
  setsid /usr/bin/time -f %M -o "$work/maxrss" "$@" >/dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    # shellcheck disable=SC2046  # one path per process
    read -r r p < <({ cat /dev/null $(ps -o pid= -s "$pid" | sed 's| ||g; s|.*|/proc/&/smaps_rollup|') 2>/dev/null ||
      true; } | awk '$1 == "Rss:" { r += $2 } $1 == "Pss:" { p += $2 } END { print r + 0, p + 0 }')
    [ "$r" -le "$rss" ] || rss=$r
    [ "$p" -le "$pss" ] || pss=$p
    sleep 0.02
  done
  wait "$pid"
  echo "$rss $pss $(cat "$work/maxrss")"
}
max_rss() {  # OUT COMMAND...: /usr/bin/time's figure, in KB
  rm -f "$1"
  shift
  /usr/bin/time -f %M -o "$work/maxrss" "$@" >/dev/null 2>&1
  cat "$work/maxrss"
}
: >"$work/memory"
for _ in 1 2 3 4 5; do tree_peak "$exr" "$fh" apply "$big" "$exr" --direction log2lin >>"$work/memory"; done
column() { cut -d' ' -f"$1" "$work/memory" | middle; }
mem_rss=$(column 1) mem_pss=$(column 2) mem_time=$(column 3)
mem_oiio=$(for _ in 1 2 3 4 5; do
  max_rss "$work/oiio.exr" "$oiio" --colorconfig "$config" "$big" --colorconvert cineon_log linear -d float \
    --compression piz -o "$work/oiio.exr"
done | middle)
rm -rf "$work/out" "$work/warm.exr" "$work/code.dpx" "$exr" "$work/oiio.exr" "$ppm_out"
load_end=$(cat /proc/loadavg)

fmt() { printf '%.2f' "$1"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f MB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
# WHAT OURS THEIRS AGAINST at-most|at-least GOAL UNIT [FORMAT]: a time or a
# memory is at most GOAL x theirs, a throughput or a speed at least GOAL x
# theirs; the figures shown through FORMAT (fmt, or mb).
row() {
  local shown=${8:-fmt} met=met r
  if [ "$5" = at-most ]; then
    r=$(ratio "$2" "$3")
    awk -v r="$r" -v g="$6" 'BEGIN { exit !(r <= g) }' || met="not met"
  else
    r=$(ratio "$3" "$2")
    awk -v r="$r" -v g="$6" 'BEGIN { exit !(r >= g) }' || met="not met"
  fi
  echo "| $1 | $("$shown" "$2") | $4 | $("$shown" "$3") | $(fmt "$r") | ${5/-/ } $(fmt "$6") x $7 | $met |"
}
echo "| case | filterhost | against | its | ratio | goal | |"
echo "| --- | --- | --- | --- | --- | --- | --- |"
row "1. 4096 x 2160 10-bit DPX to piz float EXR, log2lin (s)" "$lin" "$oiio_lin" "oiiotool --colorconvert" \
  at-most 0.8 "the time"
row "2. the same, nothing to convert (--rect 0,0,0,0) (s)" "$copy" "$oiio_copy" "oiiotool copy" at-most 1.1 "the time"
row "3. $frames frames of 2048 x 1556 DPX to EXR, default jobs (s)" "$seq_def" "$seq_oiio" "oiiotool --frames" \
  at-least 3 "the throughput"
row "3. the same, default jobs against --jobs 1 (s)" "$seq_def" "$seq_j1" "filterhost --jobs 1" at-least 12 \
  "the throughput"
row "4. 4096 x 2160 16-bit PPM to PPM, --jobs 16 (s)" "$ppm16" "$ppm1" "filterhost --jobs 1" at-least 4 "the speed"
row "4. the same against ImageMagick (s)" "$ppm16" "$ppm_magick" "convert -set colorspace Log -colorspace RGB" \
  at-least 2 "the speed"
row "5. peak memory of case 1, summed RSS of the launcher's session" "$mem_rss" "$mem_oiio" "oiiotool's max RSS" \
  at-most 1 "the memory" mb
echo
echo "frames/s: filterhost $(fmt "$(ratio "$frames" "$seq_def")"), --jobs 1 $(fmt "$(ratio "$frames" "$seq_j1")")," \
  "oiiotool $(fmt "$(ratio "$frames" "$seq_oiio")")"
# RSS counts Wine's DLLs once per process; PSS shares them out.
echo "case 1 memory: summed PSS $(mb "$mem_pss"); /usr/bin/time's max RSS of the launcher's tree (its largest" \
  "process; workers Wine orphans are not in it) $(mb "$mem_time")"
echo "case 1 outputs, filterhost against oiiotool: max error ${agree:-none}"
echo "nproc $(nproc); load at start $load_start; at end $load_end"
