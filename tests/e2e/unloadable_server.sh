#!/usr/bin/env bash
# tsrec with the SDK's class registered to a simencoder.dll that is there
# but cannot be loaded (cut short, as a damaged copy is): Wine's COM says
# "class not registered" of it, and tsrec must say that the registered DLL
# could not be loaded, naming it, not that nothing is installed.
#
#   unloadable_server.sh TSREC_EXE WORK_FOLDER
#
# In a prefix of the test's own (a copy of the build's bare one). Exit 0
# passed, 1 failed, 77 skipped.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: unloadable_server.sh TSREC_EXE WORK_FOLDER" >&2; exit 2; }
case_name='unloadable-server'
tsrec=$1
work=$2/$case_name
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_lib.sh
. "$here/case_lib.sh"

bin=$(cd "$(dirname "$tsrec")" && pwd)
own_prefix "$bin/simencoder.dll" "$work/prefix"
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
mkdir -p copy
cp "$bin/tsrec.exe" "$bin/tsrecorder.dll" "$bin/simencoder.dll" copy/
"$wine_run" regsvr32 /s "$(winpath copy/simencoder.dll)" >out.txt 2>err.txt || fail "could not register the copy"
"$wine_run" copy/tsrec.exe info --wait 5 >out.txt 2>err.txt || fail "the copy does not record before it is damaged"
head -c 20000 "$bin/simencoder.dll" >copy/simencoder.dll
"$wine_run" copy/tsrec.exe info --wait 1 >out.txt 2>err.txt
rc=$?
[ "$rc" -eq 1 ] || fail "exit code $rc, expected 1"
expect="tsrec: the encoder software is registered but its DLL could not be loaded (HRESULT 0x80040154): $(winpath copy/simencoder.dll) is damaged or not a 64-bit DLL"
grep -qF -- "$expect" err.txt || fail "standard error lacks: $expect"
grep -q 'not installed' err.txt && fail "said 'not installed' of a registered DLL"
echo "PASS ($case_name)"
