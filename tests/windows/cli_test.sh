#!/usr/bin/env bash
# cli_test.sh WINE-RUN STATE FILTERHOST BUILD-FOLDER WORK-FOLDER
# The command line as a new user meets it: help on standard output, flag
# errors and warnings, the module found when not named, and `curve` with
# its picture.
set -uo pipefail
runner=$1 state=$2 filterhost=$3 build=$4 work=$5
rm -rf "$work" && mkdir -p "$work"
passed=0 failed=0
check() {  # NAME CONDITION...
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name" >&2; fi
}
# Runs filterhost; $status, $out and $err hold what it did.
fh() {
  "$runner" "$state" "$filterhost" "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
  out=$(tr -d '\r' <"$work/stdout")
  err=$(tr -d '\r' <"$work/stderr")
}
has() { grep -Eq -- "$2" <<<"$1"; }

for args in "--help" "help" "help apply" "apply --help" "curve -h" "help curve" "help --help"; do
  # shellcheck disable=SC2086
  fh $args
  check "filterhost $args" [ "$status" -eq 0 ] && check "filterhost $args: usage on stdout" has "$out" '^usage: |^filterhost: runs' &&
    check "filterhost $args: nothing on stderr" [ -z "$err" ]
done
fh help apply
for flag in --direction --black --white --gamma --dialog --rect --tile --no-big-document --alpha; do
  check "help apply names $flag" has "$out" "^  $flag( |$)"
done
check "help apply: exit codes" has "$out" "0 success, 1 failure, 2 usage error, 130 cancelled"
fh
check "no arguments: usage error" [ "$status" -eq 2 ] && check "no arguments: help on stderr" has "$err" "filterhost apply"
fh help nosuch
check "help nosuch" [ "$status" -eq 2 ]

fh sample "$work/log.ppm"
check "sample" [ "$status" -eq 0 ]

# Usage errors: exit 2 naming the flag and its range, nothing written.
while IFS='|' read -r flags pattern; do
  # shellcheck disable=SC2086
  fh apply "$work/log.ppm" "$work/bad.ppm" $flags
  check "apply $flags: exit 2" [ "$status" -eq 2 ] && check "apply $flags: says why" has "$err" "$pattern" &&
    check "apply $flags: nothing written" [ ! -e "$work/bad.ppm" ]
done <<'CASES'
--black -5|^filterhost: --black takes a whole number from 0 to 65535, not -5$
--white 70000|^filterhost: --white takes a whole number from 0 to 65535, not 70000$
--gamma nan|^filterhost: --gamma takes a finite number
--tile 0x8|^filterhost: --tile takes W or WxH, each from 1 to 32767, not 0x8$
--rect 1,2,3|^filterhost: --rect takes TOP,LEFT,BOTTOM,RIGHT
--direction up|^filterhost: --direction takes log2lin or lin2log, not up$
--plot x.png|^filterhost: --plot is not a flag of this command$
--compression zip|^filterhost: --compression is for files OpenImageIO writes: .*bad.ppm has no compression to choose$
--compression a/b|^filterhost: --compression takes a compression name such as piz, zip or lzw, not a/b$
--alpha both|^filterhost: --alpha takes straight or premultiplied, not both$
CASES
# Mistakes found before any frame is read: one line, nothing written.
mkdir -p "$work/afolder" "$work/seq"
cp "$work/log.ppm" "$work/seq/s.0001.ppm" && cp "$work/log.ppm" "$work/seq/s.0002.ppm"
while IFS='|' read -r in out want pattern; do
  fh apply "$in" "$out"
  check "apply $in $out: exit $want" [ "$status" -eq "$want" ] && check "apply $in $out: says why" has "$err" "$pattern" &&
    check "apply $in $out: one line" [ "$(wc -l <<<"$err")" -eq 1 ] && check "apply $in $out: nothing written" [ ! -f "$out" ]
done <<CASES
$work/log.ppm|$work/bad.cin|2|^filterhost: a Cineon file holds log codes, not the linear light a log2lin run makes
$work/log.ppm|$work/bad.xyz|2|^filterhost: .*bad.xyz: no writer knows .xyz files: OUT's extension names its format
$work/log.ppm|$work/noextension|2|^filterhost: .*noextension: no writer knows files without an extension
$work/afolder|$work/bad.ppm|2|^filterhost: .*afolder is a folder: IN names a file\$
$work/log.ppm|$work/afolder|2|^filterhost: .*afolder is a folder: OUT names a file\$
$work/log.ppm|$work/nowhere/x.ppm|1|^filterhost: the folder .*/nowhere/ of .*x.ppm does not exist\$
$work/seq/s.####.ppm|$work/nowhere/o.####.ppm|1|^filterhost: the folder .*/nowhere/ of .*o.####.ppm does not exist\$
CASES
fh apply "$work/log.ppm" "$work/logged.cin" --direction lin2log
check "lin2log to Cineon is fine" [ "$status" -eq 0 ]
# An empty output was cut short: --skip-existing does it again.
: >"$work/seq/o.0001.ppm"
cp "$work/log.ppm" "$work/seq/o.0002.ppm"
fh apply "$work/seq/s.####.ppm" "$work/seq/o.####.ppm" --skip-existing --direction lin2log
check "--skip-existing redoes an empty output" [ "$status" -eq 0 ] && check "--skip-existing: the empty one written" [ -s "$work/seq/o.0001.ppm" ] &&
  check "--skip-existing: the other kept" cmp -s "$work/seq/o.0002.ppm" "$work/log.ppm"
: >"$work/empty.ppm"
fh apply "$work/log.ppm" "$work/empty.ppm" --skip-existing --direction lin2log
check "--skip-existing redoes an empty file" [ "$status" -eq 0 ] && check "--skip-existing: written" [ -s "$work/empty.ppm" ]

fh apply "$work/log.ppm"
check "apply with one name" [ "$status" -eq 2 ] && check "apply with one name: says so" has "$err" "apply takes \[MODULE\] IN OUT"

# Warnings: one line each, and the run goes on.
while IFS='|' read -r flags pattern; do
  rm -f "$work/warned.ppm"
  # shellcheck disable=SC2086
  fh apply "$work/log.ppm" "$work/warned.ppm" $flags
  check "apply $flags: runs" [ "$status" -eq 0 ] && check "apply $flags: warns" has "$err" "$pattern" &&
    check "apply $flags: written" [ -s "$work/warned.ppm" ]
done <<'CASES'
--gamma 0|^filterhost: warning: gamma 0 is at or below 0
--black 700|^filterhost: warning: black point 700 is at or above the white point 685
--white 4000|^filterhost: warning: white point 4000 is above 1023
CASES
fh apply "$work/log.ppm" "$work/quiet.ppm"
check "defaults: no warning" [ -z "$(grep warning <<<"$err")" ]

# MODULE left out: Pellandre.8bf beside filterhost.exe, the same pixels as when named.
fh apply "$build/Pellandre.8bf" "$work/log.ppm" "$work/named.ppm" --gamma 1.7
check "module named" [ "$status" -eq 0 ]
fh apply "$work/log.ppm" "$work/found.ppm" --gamma 1.7
check "module found" [ "$status" -eq 0 ] && check "module found: same pixels" cmp -s "$work/named.ppm" "$work/found.ppm"
PELLANDRE_MODULE="$build/fixtures/not_a_filter.8bf" fh apply "$work/log.ppm" "$work/env.ppm"
check "PELLANDRE_MODULE is the one run" [ "$status" -eq 1 ] && check "PELLANDRE_MODULE: refused" has "$err" "is not a filter module"
PELLANDRE_MODULE="$work/none.8bf" fh info
check "PELLANDRE_MODULE naming nothing" [ "$status" -eq 1 ] && check "PELLANDRE_MODULE naming nothing: says so" has "$err" "PELLANDRE_MODULE names .*none\.8bf, which is not a file"
fh info
check "info without MODULE" [ "$status" -eq 0 ]
# A module built for 32-bit Windows (its machine field says i386) is said to be one.
python3 -c 'import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
struct.pack_into("<H", b, struct.unpack_from("<I", b, 0x3c)[0] + 4, 0x14c)
open(sys.argv[2], "wb").write(b)' "$build/Pellandre.8bf" "$work/i386.8bf"
fh apply "$work/i386.8bf" "$work/log.ppm" "$work/i386.ppm"
check "a 32-bit module" [ "$status" -eq 1 ] && check "a 32-bit module: says so" has "$err" "i386.8bf is not a 64-bit Windows DLL"

# curve: the table, computed by the module, at the reference values.
fh curve
check "curve" [ "$status" -eq 0 ]
check "curve: code 0" has "$out" '^     0  -0\.00565084$'
check "curve: code 685" has "$out" '^   685  1$'
check "curve: code 1023" has "$out" '^  1023  13\.5217$'
check "curve: 18% grey" has "$out" '^18% grey: linear 0\.18 -> code 467\.84 \(lin2log\)$'
check "curve: all six codes" [ "$(grep -cE '^ +[0-9]+  ' <<<"$out")" -eq 6 ]
fh curve "$build/Pellandre.8bf" --black 100 --white 700 --gamma 1.7 --plot "$work/curve.png"
check "curve --plot" [ "$status" -eq 0 ] && check "curve --plot: settings shown" has "$out" '^curve at black 100, white 700, gamma 1\.7$'
# A PNG, 1200 x 400 by its header, with more in it than an empty frame.
png_ok() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] &&
    [ "$(od -An -j16 -N8 -tx1 "$1" | tr -d ' \n')" = 000004b000000190 ] &&
    [ "$(stat -c %s "$1")" -gt 20000 ]
}
check "curve --plot: a PNG of the curve" png_ok "$work/curve.png"
fh curve --gamma 0 --plot "$work/no_such_folder/curve.png"
check "curve --plot where it cannot write" [ "$status" -eq 1 ] && check "curve --gamma 0: warns" has "$err" "warning: gamma 0"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
