#!/usr/bin/env bash
# ctrl_c_test.sh WINE-RUN STATE TESTS.EXE, in the tests' folder: Ctrl-C as a
# terminal sends it, a SIGINT to the Wine process, must reach the console
# control handler.
set -euo pipefail
runner=$1 state=$2 tests=$3
ready=ctrl_c_test.ready  # relative: the same file on both sides of Wine
rm -f "$ready"
FILTERHOST_CTRL_C_READY=$ready "$runner" "$state" "$tests" --gtest_filter='CtrlC.*' &
pid=$!
for _ in $(seq 1 300); do [ -s "$ready" ] && break; sleep 0.05; done
if [ ! -s "$ready" ]; then
  echo "the test program did not get ready" >&2
  kill "$pid"
  exit 1
fi
kill -INT "$pid"
status=0
wait "$pid" || status=$?
rm -f "$ready"
exit $status
