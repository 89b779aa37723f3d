#!/usr/bin/env bash
# End-to-end cases of tsrec.exe under Wine, against the simulated encoder:
# several devices: `tsrec devices`, --device and several devices recorded at
# once, over the library's device interface. Three devices, two of them
# twins, each playing a stream of its own and writing its own digest. Each
# case is a function case_NAME, the test e2e.tsrec.NAME:
#
#   tsrec_devices.sh --list                          the cases, one a line (CMake reads it)
#   tsrec_devices.sh CASE TSREC_EXE WORK_FOLDER      runs one
#
# Exit 0 passed, 1 failed, 77 skipped (a tool or simulator feature missing).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tsrec_lib.sh
. "$here/tsrec_lib.sh"

# The studio: "Simulated Encoder" twice (the built-in sample, and
# periodic-tables.ts after test_stream made it, in $stream), then "Studio B"
# (the built-in sample, or a file given); device N's digest in dN.txt; more
# scenario keys after.
studio() {
  local twin=$1 third=${2:-} extra=${3:-}
  scenario="names=Simulated Encoder,Simulated Encoder,Studio B;file@2=$(winpath "$twin")"
  [ -n "$third" ] && scenario+=";file@3=$(winpath "$third")"
  for n in 1 2 3; do scenario+=";digest@$n=$(winpath "d$n.txt")"; done
  scenario+=$extra
}

# FILE holds exactly what device N delivered: its digest file says so.
expect_digest() {
  [ -f "$2" ] || fail "the simulator wrote no digest $2"
  local want got
  want=$(tr -d '\r\n' <"$2")
  got=$(ts_tool digest "$1")
  [ "$got" = "$want" ] || fail "$1 is $got, but the device delivered $want"
}

case_devices-list() {
  test_stream periodic-tables.ts
  studio "$stream"
  run devices
  expect_rc 0
  expect_out "INDEX  ID  NAME                  MODE"
  expect_out "0      1   Simulated Encoder #1  "
  expect_out "1      2   Simulated Encoder #2  "
  expect_out "2      3   Studio B              "
  run devices --json
  expect_rc 0
  python3 - out.txt <<'PY' || fail "devices --json is not the three devices: $(cat out.txt)"
import json, sys
devices = json.load(open(sys.argv[1]))
assert [d["index"] for d in devices] == [0, 1, 2], devices
assert [(d["name"], d["ordinal"], d["same_name"]) for d in devices] == [
    ("Simulated Encoder", 1, 2), ("Simulated Encoder", 2, 2), ("Studio B", 1, 1)], devices
assert [d["selector"] for d in devices] == ["Simulated Encoder#1", "Simulated Encoder#2", "Studio B"], devices
assert [d["file_name"] for d in devices] == ["Simulated_Encoder-1", "Simulated_Encoder-2", "Studio_B-1"], devices
assert len({d["id"] for d in devices}) == 3, devices
PY
}

case_devices-twin() {
  # The second twin by its #2: the file is what that device delivered, and
  # the first twin delivered nothing.
  test_stream periodic-tables.ts
  studio "$stream"
  run record --device "Simulated Encoder#2" -o twin.ts -t 2
  expect_rc 0
  expect_err "tsrec: device: Simulated Encoder (#2 of 2, id 2, --device 'Simulated Encoder#2')"
  expect_digest twin.ts d2.txt
  [ ! -f d1.txt ] || grep -q '^bytes=0 ' d1.txt || fail "the first twin delivered: $(cat d1.txt)"
  # Their name alone fits both: refused, with the candidates, nothing written.
  run record --device "Simulated Encoder" -o which.ts -t 1
  expect_rc 1
  expect_err "tsrec: --device 'Simulated Encoder' fits 2 devices; choose one by its index or NAME#N:"
  expect_err "  1  Simulated Encoder #2 (--device 'Simulated Encoder#2')"
  [ ! -e which.ts ] || fail "a refused selection left which.ts"
  # A name no device has: waited for, then the devices there are listed.
  run info --device "Studio C" --wait 1
  expect_rc 1
  expect_err "tsrec: no device fits --device 'Studio C' within 1 s; the devices attached:"
  expect_err "  2  Studio B (--device 'Studio B')"
}

case_devices-several() {
  # Two devices at once, each to its own file, each its own device's bytes.
  test_stream periodic-tables.ts
  local periodic=$stream
  test_stream hd-20mbit.ts
  studio "$periodic" "$stream"
  run record --device "Simulated Encoder#2" --device "Studio B" -o '{device}.ts' -t 2
  expect_rc 0
  expect_digest Simulated_Encoder-2.ts d2.txt
  expect_digest Studio_B-1.ts d3.txt
  expect_recorded 2 Simulated_Encoder-2.ts "Simulated Encoder #2: "
  expect_recorded 2 Studio_B-1.ts "Studio B: "
  check_stream Studio_B-1.ts 0.5 3
}

case_devices-removed() {
  # The second twin leaves 1.5 s in: its recording ends there, with all it
  # delivered, and the first twin's goes on to the end.
  test_stream periodic-tables.ts
  studio "$stream" "" ";remove@2=1.5"
  run record --device "Simulated Encoder#1" --device "Simulated Encoder#2" -o '{device}.ts' -t 3
  expect_rc 1
  expect_err "tsrec: Simulated Encoder #2: the encoder device was removed; recording stopped"
  expect_err "tsrec: 1 of 2 devices did not record as asked: Simulated Encoder #2"
  expect_digest Simulated_Encoder-1.ts d1.txt
  expect_digest Simulated_Encoder-2.ts d2.txt
  expect_recorded 3 Simulated_Encoder-1.ts "Simulated Encoder #1: "
}

case_devices-rearrival() {
  # Studio B leaves 0.1 s after the simulator started and comes back 1 s
  # later as a new device object: a new id.
  test_stream periodic-tables.ts
  studio "$stream" "" ";remove@3=0.1;rearrive@3=1"
  run devices --watch --json -t 3
  expect_rc 0
  python3 - out.txt <<'PY' || fail "devices --watch does not show Studio B leave and come back: $(cat out.txt)"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
studio = [(e["event"], e["id"]) for e in events if e["name"] == "Studio B"]
assert [kind for kind, _ in studio] == ["arrived", "removed", "arrived"], events
assert studio[0][1] == studio[1][1] and studio[2][1] != studio[0][1], studio
PY
  # Chosen by its name, the device that came back is recorded: id 4, after
  # the three first arrivals.
  run record --device "Studio B" -o back.ts -t 1 --wait 10
  expect_rc 0
  expect_err "tsrec: device: Studio B (id 4, --device 'Studio B')"
  expect_digest back.ts d3.txt
}

run_cases "$@"
