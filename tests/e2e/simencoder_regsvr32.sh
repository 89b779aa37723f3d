#!/usr/bin/env bash
# regsvr32 with simencoder.dll, as a user runs it, in a Wine prefix of the
# test's own (a copy of the build's bare prefix), so the build's registration
# is never touched:
#
#   simencoder_regsvr32.sh SIMENCODER_DLL WORK_FOLDER
#
# Unregistering removes only what registering wrote; a refusal, either way,
# fails with its reason shown; a copy whose file is gone is taken over, and
# tsrec (beside SIMENCODER_DLL) says so until it is. Exit 0 passed, 1 failed, 77 skipped.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: simencoder_regsvr32.sh SIMENCODER_DLL WORK_FOLDER" >&2; exit 2; }
case_name=regsvr32
dll=$1
work=$2/$case_name
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_lib.sh
. "$here/case_lib.sh"

prefix=$work/prefix
own_prefix "$dll" "$prefix"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

mine=$(winpath "$dll")
mkdir other
cp "$dll" other/simencoder.dll
theirs=$(winpath other/simencoder.dll)
class='HKLM\Software\Classes\CLSID\{23A4EDF5-A0E5-432C-94EF-3BABB5F81C82}'

# regsvr32 ARGS...: $rc, and out.txt holding all it and the DLL printed.
regsvr32() {
  timeout 60 "$wine_run" regsvr32 "$@" >out.txt 2>&1
  rc=$?
  rm -f err.txt
}
expect_ok() { [ "$rc" -eq 0 ] || fail "regsvr32 $1 failed ($rc)"; }
expect_refused() {
  [ "$rc" -ne 0 ] || fail "regsvr32 $1 refused but exited 0"
  grep -q "Successfully" out.txt && fail "regsvr32 $1 refused but reports success"
  grep -qF -- "$2" out.txt || fail "regsvr32 $1 does not say why: $2"
}
# reg_value KEY: the key's default value, or "(absent)".
reg_value() {
  local out
  out=$(timeout 60 "$wine_run" reg query "$1" /ve 2>/dev/null | tr -d '\r') || { echo "(absent)"; return; }
  printf '%s\n' "$out" | sed -n 's/.*REG_SZ *//p'
}
reg_set() { timeout 60 "$wine_run" reg add "$1" /ve /d "$2" /f >/dev/null 2>&1 || fail "reg add $1 failed"; }

regsvr32 "$mine"
expect_ok register
[ "$(reg_value "$class\\InprocServer32")" = "$mine" ] || fail "InprocServer32 is $(reg_value "$class\\InprocServer32")"

# Another program's entry in the class survives unregistering.
reg_set "$class\\LocalServer32" 'C:\Vendor\server.exe'
regsvr32 /u "$mine"
expect_ok unregister
[ "$(reg_value "$class\\InprocServer32")" = "(absent)" ] || fail "InprocServer32 was left behind"
[ "$(reg_value "$class\\LocalServer32")" = 'C:\Vendor\server.exe' ] || fail "unregistering removed another program's LocalServer32"

# Registering over that other program is refused, as an error with the reason.
regsvr32 "$mine"
expect_refused "over a local server" "is registered as a local server of another program"
timeout 60 "$wine_run" reg delete "$class\\LocalServer32" /f >/dev/null 2>&1

# Unregistering or registering another copy while this one is registered.
regsvr32 "$mine"
expect_ok "register again"
regsvr32 /u "$theirs"
expect_refused "/u of another copy" "nothing unregistered: the discovery class"
regsvr32 /s /u "$theirs"
[ "$rc" -ne 0 ] || fail "regsvr32 /s /u of another copy exited 0"
regsvr32 "$theirs"
expect_refused "of another copy" "belongs to another simencoder.dll at $mine"
grep -qF "regsvr32 /u \"$mine\"" out.txt || fail "the refusal does not say how to free the class: $(cat out.txt)"
[ "$(reg_value "$class\\InprocServer32")" = "$mine" ] || fail "a refusal changed the registration"

# A copy registered from a folder that was then deleted (an upgrade): the
# registration names a file that is gone, and the new copy takes it over.
regsvr32 /u "$mine"
expect_ok "unregister before the upgrade"
mkdir old-release
cp "$dll" old-release/simencoder.dll
old=$(winpath old-release/simencoder.dll)
regsvr32 "$old"
expect_ok "register the old release"
rm -r old-release
# tsrec tells that apart from no registration at all.
timeout 120 "$wine_run" "$bin/tsrec.exe" info >info.txt 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "tsrec info with the server's file gone exited $rc: $(cat info.txt)"
grep -qF "registered, but the server's file is missing: $old;" info.txt ||
  fail "tsrec info does not say the server's file is missing: $(cat info.txt)"
regsvr32 "$mine"
expect_ok "register over a copy whose file is gone"
[ "$(reg_value "$class\\InprocServer32")" = "$mine" ] || fail "the stale registration was not taken over"
timeout 120 "$wine_run" "$bin/tsrec.exe" record -o capture.ts -t 1 >record.txt 2>&1 ||
  fail "tsrec does not record after the takeover: $(cat record.txt)"
[ -s capture.ts ] || fail "tsrec recorded nothing after the takeover: $(cat record.txt)"

# Left empty, the class key goes with the last unregistration.
regsvr32 /u "$mine"
expect_ok "unregister at last"
timeout 60 "$wine_run" reg query "$class" >/dev/null 2>&1 && fail "the empty class key was left behind"
echo "PASS ($case_name)"
