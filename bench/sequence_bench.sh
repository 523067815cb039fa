#!/usr/bin/env bash
# Sequences and one large image over worker processes, side by side in one
# run: --jobs 16 against --jobs 1, oiiotool and ImageMagick on the same
# files, and what a frame costs in a --jobs 1 batch beyond the plug-in's pass.
#   bench/sequence_bench.sh [FRAMES] [EXT]    (defaults: 100 frames, dpx)
# EXT is the sequence's file type: dpx (10-bit in, EXR out, as film work
# has it) or ppm (16-bit, in and out). FILTERHOST_BENCH_BUILD names another
# folder holding filterhost.exe, Pellandre.8bf and filterhost-io, to time an
# older build against this one on the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-100}
ext=${2:-dpx}
[ -n "${FILTERHOST_BENCH_BUILD:-}" ] || cmake --build --preset windows >/dev/null
work=build/windows/sequence_bench
mkdir -p "$work/in" "$work/out"
bin=${FILTERHOST_BENCH_BUILD:-build/windows}
module=$bin/Pellandre.8bf
host=$bin/filterhost.exe
out_ext=$ext
[ "$ext" = dpx ] && out_ext=exr
if [ ! -s "$work/in/f.$(printf %04d "$frames").$ext" ]; then
  depth=16
  [ "$ext" = dpx ] && depth=10
  /usr/bin/convert -size 2048x1556 -seed 3 plasma:fractal -depth $depth "$work/in/f.0001.$ext"
  for f in $(seq 2 "$frames"); do cp "$work/in/f.0001.$ext" "$work/in/f.$(printf %04d "$f").$ext"; done
fi
[ -s "$work/big16.ppm" ] || /usr/bin/convert -size 4096x2160 -seed 4 plasma:fractal -depth 16 "$work/big16.ppm"
. scripts/wine-env
wine_env_up "$PWD/build/windows/wine-bench" private
trap 'wine_env_down "$PWD/build/windows/wine-bench"' EXIT
seconds() {  # wall time of the command, its output discarded
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
fmt() { printf '%.2f' "$1"; }
sequence() {  # JOBS [FRAMES]
  rm -f "$work"/out/*
  wine "$host" apply "$module" "$work/in/f.####.$ext" "$work/out/f.####.$out_ext" --jobs "$1" \
    --frames "1-${2:-$frames}" --direction log2lin
}

wine "$host" info "$module" >/dev/null  # the first start of a prefix is slow
j16=$(seconds sequence 16)
j1=$(seconds sequence 1)
one=$(seconds sequence 1 1)
rm -f "$work"/out/*
# oiiotool has no Cineon space in its built-in configuration: sRGB to
# linear is the same shape of work, a transfer curve per sample.
oiio=$(seconds /usr/bin/oiiotool --frames "1-$frames" "$work/in/f.#.$ext" --colorconvert sRGB linear -o "$work/out/o.#.$out_ext")
# The same with the compression filterhost gives an EXR from another format.
oiio_piz=
if [ "$out_ext" = exr ]; then
  rm -f "$work"/out/*
  oiio_piz=$(seconds /usr/bin/oiiotool --frames "1-$frames" "$work/in/f.#.$ext" --colorconvert sRGB linear \
    --compression piz -o "$work/out/o.#.$out_ext")
fi
# The pass alone: one frame, less the same run with an empty filter rectangle.
frame_in=$work/in/f.0001.$ext frame_out=$work/out/pass.$out_ext
pass_all=$(seconds wine "$host" apply "$module" "$frame_in" "$frame_out" --jobs 1 --direction log2lin)
pass_none=$(seconds wine "$host" apply "$module" "$frame_in" "$frame_out" --jobs 1 --rect 0,0,0,0)
# One image: the median of five runs each, every run to an output not there
# yet. Moving a file over an existing one makes ext4 start writing it out
# (its auto_da_alloc), a cost of the file system, not of the conversion; it
# is shown once on its own.
fresh() {  # OUT COMMAND...: COMMAND with OUT removed first
  local out=$1
  shift
  rm -f "$out"
  "$@"
}
median5() {
  local runs=()
  for _ in 1 2 3 4 5; do runs+=("$(seconds "$@")"); done
  printf '%s\n' "${runs[@]}" | sort -g | sed -n 3p
}
big() { fresh "$work/big_out.ppm" wine "$host" apply "$module" "$work/big16.ppm" "$work/big_out.ppm" "$@"; }
io=$(median5 big --jobs 1 --rect 0,0,0,0)
big1=$(median5 big --jobs 1 --direction log2lin)
big16=$(median5 big --jobs 16 --direction log2lin)
magick=$(median5 fresh "$work/big_magick.ppm" /usr/bin/convert "$work/big16.ppm" -set colorspace Log -colorspace RGB \
  "$work/big_magick.ppm")
over=$(median5 wine "$host" apply "$module" "$work/big16.ppm" "$work/big_out.ppm" --jobs 16 --direction log2lin)

per_frame=$(echo "($j1 - $one) / ($frames - 1)" | bc -l)
pass=$(echo "$pass_all - $pass_none" | bc -l)
bits=16
[ "$ext" = dpx ] && bits=10
echo "| $frames frames of 2048 x 1556 $bits-bit, $ext to $out_ext | seconds | frames/s | against --jobs 1 |"
echo "| --- | --- | --- | --- |"
echo "| filterhost --jobs 1 | $(fmt "$j1") | $(ratio "$frames" "$j1") | 1.00 |"
echo "| filterhost --jobs 16 | $(fmt "$j16") | $(ratio "$frames" "$j16") | $(ratio "$j1" "$j16") |"
echo "| oiiotool --frames --colorconvert | $(fmt "$oiio") | $(ratio "$frames" "$oiio") | $(ratio "$j1" "$oiio") |"
[ -n "$oiio_piz" ] &&
  echo "| oiiotool --frames --colorconvert --compression piz | $(fmt "$oiio_piz") | $(ratio "$frames" "$oiio_piz") | $(ratio "$j1" "$oiio_piz") |"
echo
echo "--jobs 16 against oiiotool: $(ratio "$oiio" "$j16") x the throughput${oiio_piz:+; against oiiotool writing piz: $(ratio "$oiio_piz" "$j16") x}"
echo "one frame in a --jobs 1 batch: $(fmt "$per_frame") s; the plug-in's pass alone: $(fmt "$pass") s;" \
  "beyond the pass: $(printf '%.0f' "$(echo "($per_frame / $pass - 1) * 100" | bc -l)")%"
# The batch machinery's own cost: a frame in a --jobs 1 batch against one
# `apply` of that frame, which starts Wine and loads the module besides.
echo "one apply of that frame: $(fmt "$pass_all") s; a batch frame against it:" \
  "$(printf '%+.0f' "$(echo "($per_frame / $pass_all - 1) * 100" | bc -l)")%"
echo
echo "| one 4096 x 2160 16-bit image | seconds | against --jobs 1 |"
echo "| --- | --- | --- |"
echo "| filterhost --jobs 1 | $(fmt "$big1") | 1.00 |"
echo "| filterhost --jobs 16 | $(fmt "$big16") | $(ratio "$big1" "$big16") |"
echo "| ImageMagick -set colorspace Log -colorspace RGB, all threads | $(fmt "$magick") | $(ratio "$big1" "$magick") |"
echo "| filterhost with nothing to convert (start, read, write) | $(fmt "$io") | $(ratio "$big1" "$io") |"
echo
echo "--jobs 16 against ImageMagick: $(ratio "$magick" "$big16") x as fast; --jobs 16 replacing an existing OUT: $(fmt "$over") s"
