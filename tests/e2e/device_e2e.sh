#!/usr/bin/env bash
# End-to-end tests of tsrecorder.dll's device interface under Wine, one case
# per run, with device_host.exe (a C99 caller that loads the DLL itself)
# against simencoder.dll as scripts/wine-run registered it:
#
#   device_e2e.sh CASE BIN_FOLDER WORK_FOLDER
#
# Exit 0 passed, 1 failed.
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: device_e2e.sh CASE BIN_FOLDER WORK_FOLDER" >&2; exit 2; }
case_name=$1
bin=$2
work=$3/$case_name
# The cases, for CMake to add a test for each.
if [ "$case_name" = list ]; then
  printf '%s\n' two-devices busy close-inside close-flowing
  exit 0
fi
# shellcheck source=case_lib.sh
. "$(cd "$(dirname "$0")" && pwd)/case_lib.sh"

# device_host ARGS... with SIMENCODER_SCENARIO=$scenario: $rc, out.txt, err.txt.
run() {
  SIMENCODER_SCENARIO=$scenario timeout 120 "$wine_run" "$bin/device_host.exe" "$@" >out.txt 2>err.txt
  rc=$?
}
expect_passed() {
  [ "$rc" -eq 0 ] || fail "device_host exited $rc"
  grep -q FAILED err.txt && fail "device_host reported a failure"
  [ -s out.txt ] && fail "the device interface printed: $(head -3 out.txt)"
  cat err.txt >&2
}

case $case_name in
  two-devices)
    # Twins, each its own object and digest; recorded at once in real time.
    # The second plays a stream of its own: twins playing the same one from
    # the same start hand over the same bytes, which would prove nothing.
    [ -f "${TSR_TEST_STREAMS:-}/periodic-tables.ts" ] || skip "the test streams are not made (scripts/make-test-streams)"
    scenario="names=Twin,Twin;file@2=$(winpath "$TSR_TEST_STREAMS/periodic-tables.ts")"
    scenario+=";digest@1=$(winpath first.txt);digest@2=$(winpath second.txt)"
    run two-devices "$(winpath first.txt)" "$(winpath second.txt)" 2
    expect_passed
    ;;
  busy)
    scenario="devices=2"
    run busy
    expect_passed
    ;;
  close-inside)
    scenario="speed=fast"
    run close-inside
    expect_passed
    ;;
  close-flowing)
    scenario="speed=fast;digest=$(winpath digest.txt)"
    run close-flowing "$(winpath digest.txt)"
    expect_passed
    ;;
  *)
    echo "device_e2e.sh: no case $case_name" >&2
    exit 2
    ;;
esac
