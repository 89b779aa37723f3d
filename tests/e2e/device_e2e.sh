#!/usr/bin/env bash
# End-to-end cases of tsrecorder.dll's device interface under Wine. Each case
# is a function case_NAME; the test is e2e.devices.NAME:
#
#   device_e2e.sh --list                       the cases, one a line
#   device_e2e.sh CASE BIN_FOLDER WORK_FOLDER  runs one
#
# The host is device_host.exe (a C99 caller that loads the DLL itself); the
# encoder is simencoder.dll as scripts/wine-run registered it. Exit 0 passed,
# 1 failed, 77 skipped.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_lib.sh
. "$here/case_lib.sh"
script_args() {
  [ $# -eq 2 ] || { echo "usage: device_e2e.sh CASE BIN_FOLDER WORK_FOLDER" >&2; exit 2; }
  bin=$1
  work=$2/$case_name
}

# device_host ARGS... with SIMENCODER_SCENARIO=$scenario: $rc, out.txt, err.txt.
scenario=""
run() {
  SIMENCODER_SCENARIO=$scenario timeout 120 "$wine_run" "$bin/device_host.exe" "$@" >out.txt 2>err.txt
  rc=$?
}
# The host's checks passed, and the device interface printed nothing.
expect_passed() {
  [ "$rc" -eq 0 ] || fail "device_host exited $rc"
  grep -q FAILED err.txt && fail "device_host reported a failure"
  [ -s out.txt ] && fail "the device interface printed: $(head -3 out.txt)"
  cat err.txt >&2
}

# Twins, each its own object, stream and digest, recorded at once in real
# time, each to a user pointer of its own.
case_two-devices() {
  test_stream periodic-tables.ts
  scenario="names=Twin,Twin;file@2=$(winpath "$stream");digest@1=$(winpath first.txt);digest@2=$(winpath second.txt)"
  run two-devices "$(winpath first.txt)" "$(winpath second.txt)" 2
  expect_passed
}

# A second open, and an open of the device the flat exports attached: busy.
case_busy() {
  scenario="devices=2"
  run busy
  expect_passed
}

# Close and stop from inside the packet callback: refused, the capture goes on.
case_close-inside() {
  scenario="speed=fast"
  run close-inside
  expect_passed
}

# A close while batches flow at full speed loses nothing delivered before it.
case_close-flowing() {
  scenario="speed=fast;digest=$(winpath digest.txt)"
  run close-flowing "$(winpath digest.txt)"
  expect_passed
}

run_cases "$@"
