#!/usr/bin/env bash
# sequence_test.sh WINE-RUN STATE FILTERHOST MODULE WORK-FOLDER
# `filterhost apply` on sequences and on one image in bands, as a user runs
# it: the same bytes whatever the number of workers, a failing frame named
# while the others are written, --skip-existing, --alpha in every worker,
# flags that do not go together, and Ctrl-C in the middle of a batch.
set -uo pipefail
runner=$1 state=$2 filterhost=$3 module=$4 work=$5
rm -rf "$work" && mkdir -p "$work"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAILED: $*" >&2; }
check() {  # NAME COMMAND...: passes when the command does
  local name=$1
  shift
  if "$@"; then ok; else bad "$name"; fi
}
apply() { "$runner" "$state" "$filterhost" apply "$module" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
leftovers() { find "$work" -name '.filterhost*' -o -name '*.tmp*' | head -1; }

# Seven frames of 16-bit noise, each different.
seq_in=$work/in
mkdir -p "$seq_in"
for f in 1001 1002 1003 1004 1005 1006 1007; do
  convert -size 61x37 -seed "$f" plasma:fractal -depth 16 "$seq_in/shot.$f.ppm"
done

# --jobs 3 and --jobs 1 write the same bytes as one run per file; IN's
# #### and OUT's %04d name the same frames.
for f in 1001 1002 1003 1004 1005 1006 1007; do
  apply "$seq_in/shot.$f.ppm" "$work/single.$f.ppm" --gamma 1.3 --jobs 1 >/dev/null || bad "single run of $f"
done
for jobs in 1 3; do
  mkdir -p "$work/j$jobs"
  output=$(apply "$seq_in/shot.####.ppm" "$work/j$jobs/out.%04d.ppm" --gamma 1.3 --jobs $jobs)
  status=$?
  same=yes
  for f in 1001 1002 1003 1004 1005 1006 1007; do
    cmp -s "$work/single.$f.ppm" "$work/j$jobs/out.$f.ppm" || same=no
  done
  if [ $status -eq 0 ] && [ $same = yes ] && printf '%s\n' "$output" | grep -q '^wrote 7 frames of ' &&
     printf '%s\n' "$output" | grep -q '^recorded: --direction log2lin --black 95 --white 685 --gamma 1.3$'; then
    ok
  else
    bad "--jobs $jobs: status $status, same as per-file runs: $same: $output"
  fi
done

# --frames: exactly the frames listed; a frame not on disk is named.
mkdir -p "$work/listed"
output=$(apply "$seq_in/shot.%04d.ppm" "$work/listed/o.####.ppm" --frames 1002-1003,1006,1009 --jobs 2)
status=$?
if [ $status -eq 1 ] && [ "$(ls "$work/listed" | tr '\n' ' ')" = "o.1002.ppm o.1003.ppm o.1006.ppm " ] &&
   printf '%s\n' "$output" | grep -q '^filterhost: frame 1009: .*shot\.1009\.ppm' &&
   printf '%s\n' "$output" | grep -q '^filterhost: 1 of 4 frames failed$'; then ok; else
  bad "--frames: status $status: $(ls "$work/listed"): $output"; fi

# One corrupt input among good ones: named with its reason, the others written.
mkdir -p "$work/bad_in" "$work/bad_out"
cp "$seq_in"/shot.100[1-5].ppm "$work/bad_in/"
printf 'P6\n61 37\n65535\nshort' >"$work/bad_in/shot.1003.ppm"
output=$(apply "$work/bad_in/shot.####.ppm" "$work/bad_out/shot.####.ppm" --gamma 1.3 --jobs 2)
status=$?
written=$(ls "$work/bad_out" | tr '\n' ' ')
if [ $status -eq 1 ] && [ "$written" = "shot.1001.ppm shot.1002.ppm shot.1004.ppm shot.1005.ppm " ] &&
   cmp -s "$work/bad_out/shot.1004.ppm" "$work/single.1004.ppm" &&
   printf '%s\n' "$output" | grep -q '^filterhost: frame 1003: .*shot\.1003\.ppm.*' &&
   printf '%s\n' "$output" | grep -q '^filterhost: 1 of 5 frames failed$' && [ -z "$(leftovers)" ]; then ok; else
  bad "corrupt frame: status $status, written: $written: $output"; fi

# filterhost-io killed while it reads a frame (a FIFO nobody writes holds it
# there): that frame fails by name, the worker takes a fresh one for the
# next, and the others are written.
mkdir -p "$work/io_in" "$work/io_out"
cp "$seq_in"/shot.100[1-5].ppm "$work/io_in/"
rm "$work/io_in/shot.1003.ppm"
mkfifo "$work/io_in/shot.1003.ppm"
"$runner" "$state" "$filterhost" apply "$module" "$work/io_in/shot.####.ppm" "$work/io_out/shot.####.ppm" \
  --frames 1001-1005 --gamma 1.3 --jobs 2 >"$work/io.txt" 2>&1 &
pid=$!
# Held open both ways by a process of its own, the FIFO lets the reader's
# open return, and its read then waits: the reader is the other process
# that has it open.
sleep 120 <>"$work/io_in/shot.1003.ppm" &
holder=$!
reader=
for _ in $(seq 1 400); do
  for fd in /proc/[0-9]*/fd/*; do
    owner=${fd#/proc/}
    owner=${owner%%/*}
    [ "$owner" != "$holder" ] && [ "$(readlink "$fd" 2>/dev/null)" = "$work/io_in/shot.1003.ppm" ] && reader=$owner
  done
  [ -n "$reader" ] && break
  sleep 0.05
done
[ -n "$reader" ] && kill -KILL "$reader"
wait "$pid"
status=$?
kill "$holder"
written=$(ls "$work/io_out" | tr '\n' ' ')
if [ -n "$reader" ] && [ $status -eq 1 ] && [ "$written" = "shot.1001.ppm shot.1002.ppm shot.1004.ppm shot.1005.ppm " ] &&
   cmp -s "$work/io_out/shot.1005.ppm" "$work/single.1005.ppm" &&
   grep -q '^filterhost: frame 1003: .*filterhost-io ended' "$work/io.txt" && [ -z "$(leftovers)" ]; then ok; else
  bad "filterhost-io killed: reader ${reader:-not found}, status $status, written: $written: $(cat "$work/io.txt")"; fi

# --skip-existing converts only the frames whose output is missing.
rm "$work/j3/out.1002.ppm" "$work/j3/out.1006.ppm"
echo kept >"$work/j3/out.1004.ppm"
output=$(apply "$seq_in/shot.####.ppm" "$work/j3/out.####.ppm" --gamma 1.3 --skip-existing)
status=$?
if [ $status -eq 0 ] && [ "$(cat "$work/j3/out.1004.ppm")" = kept ] &&
   cmp -s "$work/j3/out.1002.ppm" "$work/single.1002.ppm" && cmp -s "$work/j3/out.1006.ppm" "$work/single.1006.ppm" &&
   printf '%s\n' "$output" | grep -q '^skipped 5 frames whose output exists$' &&
   printf '%s\n' "$output" | grep -q '^wrote 2 frames of '; then ok; else bad "--skip-existing: status $status: $output"; fi

# --alpha reaches every worker: RGBA frames taken as premultiplied convert
# as a run per file with the flag does, and not as one without it.
mkdir -p "$work/alpha_in" "$work/alpha_out"
for f in 1001 1002 1003 1004; do
  convert -size 61x37 -seed "$f" plasma:fractal \( -size 61x37 -seed $((f + 50)) plasma:fractal -colorspace gray \) \
    -alpha off -compose CopyOpacity -composite -depth 16 "$work/alpha_in/a.$f.pam"
done
output=$(apply "$work/alpha_in/a.####.pam" "$work/alpha_out/a.####.pam" --alpha premultiplied --jobs 3)
status=$?
same=yes differs=no
for f in 1001 1002 1003 1004; do
  apply "$work/alpha_in/a.$f.pam" "$work/alpha_single.pam" --alpha premultiplied --jobs 1 >/dev/null || same=no
  cmp -s "$work/alpha_single.pam" "$work/alpha_out/a.$f.pam" || same=no
  apply "$work/alpha_in/a.$f.pam" "$work/alpha_plain.pam" --jobs 1 >/dev/null || same=no
  cmp -s "$work/alpha_plain.pam" "$work/alpha_out/a.$f.pam" || differs=yes
done
if [ $status -eq 0 ] && [ $same = yes ] && [ $differs = yes ]; then ok; else
  bad "--alpha in a sequence: status $status, as per-file runs: $same, unlike without it: $differs: $output"; fi

# Flags that do not go together are usage errors naming the flag; a sequence
# that is not there is an error of its own.
usage() {  # PATTERN ARGS...
  local pattern=$1
  shift
  local output status
  output=$(apply "$@")
  status=$?
  if [ $status -eq 2 ] && printf '%s\n' "$output" | grep -qE "$pattern"; then ok; else
    bad "usage error for $*: status $status: $output"; fi
}
usage '^filterhost: --frames .*1001-' "$seq_in/shot.####.ppm" "$work/u.####.ppm" --frames 1001-
usage '^filterhost: --frames .*runs backwards' "$seq_in/shot.####.ppm" "$work/u.####.ppm" --frames 1005-1001
usage '^filterhost: --frames needs IN and OUT with a frame number' "$seq_in/shot.1001.ppm" "$work/u.ppm" --frames 1
usage '^filterhost: --jobs takes' "$seq_in/shot.####.ppm" "$work/u.####.ppm" --jobs 0
usage '^filterhost: IN names a sequence, so OUT must name its frames too' "$seq_in/shot.####.ppm" "$work/u.ppm"
usage '^filterhost: --dialog .* not a sequence' "$seq_in/shot.####.ppm" "$work/u.####.ppm" --dialog
usage '^filterhost: --dialog .* does not go with --jobs above 1' "$seq_in/shot.1001.ppm" "$work/u.ppm" --dialog --jobs 2
output=$(apply "$work/none/shot.####.ppm" "$work/u.####.ppm")
check "no such sequence" test $? -eq 1 -a -z "$(ls "$work" | grep '^u\.')"

# One image in bands of 7 rows over 4 workers: the bytes of one run, at
# every depth and in both directions, with a filter rectangle whose edges
# cut bands and tiles of odd sizes; and what it says, clipped samples too.
convert -size 203x157 -seed 5 plasma:fractal -depth 8 "$work/band8.ppm"
convert -size 203x157 -seed 6 plasma:fractal -depth 16 "$work/band16.ppm"
convert -size 203x157 -seed 7 plasma:fractal -define quantum:format=floating-point -depth 32 "$work/band32.pfm"
# Through OpenImageIO too, whose writers take the rows in order. A DPX
# header holds the time it was written (and, as OpenImageIO writes it, the
# name it was written under): its samples must be the same, bit for bit.
convert -size 203x157 -seed 8 plasma:fractal -depth 10 "$work/band10.dpx"
same_image() {
  case $1 in
    *.dpx) oiiotool --fail 0 --failpercent 0 --warn 0 "$1" "$2" --diff >/dev/null 2>&1 ;;
    *) cmp -s "$1" "$2" ;;
  esac
}
for input in band8.ppm band16.ppm band32.pfm band10.dpx; do
  for direction in log2lin lin2log; do
    for shape in "" "--rect 11,5,150,190 --tile 37x13" "--rect 3,0,4,203 --tile 5"; do
      ext=${input##*.}
      # shellcheck disable=SC2086
      whole=$(apply "$work/$input" "$work/whole.$ext" --direction $direction $shape --jobs 1)
      # shellcheck disable=SC2086
      output=$(apply "$work/$input" "$work/banded.$ext" --direction $direction $shape --jobs 4 --band-rows 7)
      status=$?
      if [ $status -eq 0 ] && [ -s "$work/whole.$ext" ] && same_image "$work/whole.$ext" "$work/banded.$ext" &&
         [ "${whole//whole.$ext/banded.$ext}" = "$output" ]; then ok; else
        bad "bands of $input $direction $shape: status $status: $output (one worker: $whole)"; fi
      rm -f "$work/whole.$ext" "$work/banded.$ext"
    done
  done
done

# The last frame of a sequence shared out in bands with the worker whose
# frame is done (a small one, taken first): the bytes of one run, at every
# depth, with a filter rectangle and tiles of odd sizes, and in bands of a
# given height.
for ext in ppm8 ppm16 pfm dpx; do
  mkdir -p "$work/tail_$ext"
  case $ext in
    ppm8) make=(-depth 8) suffix=ppm ;;
    ppm16) make=(-depth 16) suffix=ppm ;;
    pfm) make=(-define quantum:format=floating-point -depth 32) suffix=pfm ;;
    dpx) make=(-depth 10) suffix=dpx ;;
  esac
  convert -size 64x48 -seed 1 plasma:fractal "${make[@]}" "$work/tail_$ext/t.0001.$suffix"
  convert -size 1301x811 -seed 2 plasma:fractal "${make[@]}" "$work/tail_$ext/t.0002.$suffix"
  for shape in "" "--rect 13,5,40,61 --tile 37x13 --band-rows 7"; do
    rm -rf "$work/tail_one" "$work/tail_two" && mkdir -p "$work/tail_one" "$work/tail_two"
    # shellcheck disable=SC2086
    apply "$work/tail_$ext/t.####.$suffix" "$work/tail_one/t.####.$suffix" --direction lin2log $shape --jobs 1 \
      >/dev/null
    # shellcheck disable=SC2086
    output=$(apply "$work/tail_$ext/t.####.$suffix" "$work/tail_two/t.####.$suffix" --direction lin2log $shape \
      --jobs 2)
    status=$?
    same=yes
    for f in 1 2; do
      [ -s "$work/tail_one/t.000$f.$suffix" ] &&
        same_image "$work/tail_one/t.000$f.$suffix" "$work/tail_two/t.000$f.$suffix" || same=no
    done
    if [ $status -eq 0 ] && [ $same = yes ]; then ok; else
      bad "a sequence's last frame shared out, $ext $shape: status $status, same as one worker: $same: $output"; fi
  done
done

# Fewer rows than workers, a band a row: some workers get none, and each
# band lies at its own offset of the memory the workers share.
convert -size 3001x3 -seed 8 plasma:fractal -depth 16 "$work/rows3.ppm"
apply "$work/rows3.ppm" "$work/whole.ppm" --jobs 1 >/dev/null
output=$(apply "$work/rows3.ppm" "$work/banded.ppm" --jobs 4 --band-rows 1)
status=$?
if [ $status -eq 0 ] && [ -s "$work/whole.ppm" ] && cmp -s "$work/whole.ppm" "$work/banded.ppm"; then ok; else
  bad "three rows over four workers: status $status: $output"; fi
rm -f "$work/whole.ppm" "$work/banded.ppm"

# A banded run whose OUT cannot be written fails as a run with one worker
# does, and leaves nothing behind.
mkdir -p "$work/locked"
for jobs in 1 4; do
  output=$(apply "$work/band16.ppm" "$work/locked/none/out.ppm" --jobs $jobs --band-rows 7)
  status=$?
  eval "locked$jobs=\$output status$jobs=\$status"
done
if [ "$status1" -eq 1 ] && [ "$status4" -eq 1 ] && [ -n "$locked1" ] && [ "$locked1" = "$locked4" ] &&
   [ -z "$(ls -A "$work/locked")" ]; then ok; else
  bad "an OUT that cannot be written: $status1 $locked1 / $status4 $locked4"; fi

# Ctrl-C in the middle of a batch: exit 130, every frame written is whole,
# nothing half-written is left, and frames not reached are not written.
mkdir -p "$work/cc_in" "$work/cc_out"
convert -size 1024x768 -seed 9 plasma:fractal -depth 16 "$work/cc_in/f.0001.ppm"
for f in $(seq 2 40); do cp "$work/cc_in/f.0001.ppm" "$work/cc_in/f.$(printf %04d "$f").ppm"; done
apply "$work/cc_in/f.0001.ppm" "$work/cc_reference.ppm" --gamma 1.7 --jobs 1 >/dev/null
"$runner" "$state" "$filterhost" apply "$module" "$work/cc_in/f.####.ppm" "$work/cc_out/f.####.ppm" --gamma 1.7 \
  --jobs 2 >"$work/cc.txt" 2>&1 &
pid=$!
for _ in $(seq 1 300); do [ -n "$(ls "$work/cc_out" | grep -v '^\.' | head -1)" ] && break; sleep 0.05; done
kill -INT "$pid"
wait "$pid"
status=$?
whole=yes
for out in "$work"/cc_out/f.*.ppm; do cmp -s "$out" "$work/cc_reference.ppm" || whole=no; done
count=$(ls "$work/cc_out" | grep -c '^f\.')
if [ $status -eq 130 ] && grep -q '^filterhost: cancelled; [0-9]* of 40 frames written' "$work/cc.txt" &&
   [ $whole = yes ] && [ "$count" -ge 1 ] && [ "$count" -lt 40 ] && [ -z "$(leftovers)" ] &&
   [ -z "$(ls -A "$work/cc_out" | grep -v '^f\.[0-9]*\.ppm$')" ]; then ok; else
  bad "Ctrl-C in a batch: status $status, $count written, whole: $whole: $(cat "$work/cc.txt"; ls -A "$work/cc_out")"; fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
