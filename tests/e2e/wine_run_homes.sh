#!/usr/bin/env bash
# scripts/wine-run with programs that are not in a build's bin/: the release
# zip's tsrec.exe (no build folder above it: a prefix in its own folder,
# the simencoder.dll beside it registered), a program of another build
# folder (the C example built against the zip: nothing registered unless
# --simulator names a simulator, and a warning saying so), a second copy
# of the simulator taking over, --prefix, and the loader's failure (a DLL
# missing beside the program: exit 53, said with WINEDEBUG=-all,err+module).
#
#   wine_run_homes.sh TSREC_EXE WORK_FOLDER
#
# The homes that must be outside any build folder are made in a temporary
# folder; each gets a copy of the build's bare prefix, so no case boots Wine.
# Exit 0 passed, 1 failed, 77 skipped.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: wine_run_homes.sh TSREC_EXE WORK_FOLDER" >&2; exit 2; }
case_name='wine-run-homes'
tsrec=$1
work=$2/$case_name
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_lib.sh
. "$here/case_lib.sh"

bin=$(cd "$(dirname "$tsrec")" && pwd)
build=$(find_build_dir "$tsrec") || skip "no build folder above $tsrec"
if [ ! -f "$build/wineprefix-bare/system.reg" ]; then
  WINE_RUN_BARE=1 "$wine_run" "$bin/tsrec.exe" --version >/dev/null 2>&1
fi
[ -f "$build/wineprefix-bare/system.reg" ] || skip "no bare Wine prefix in $build"
outside=$(mktemp -d "${TMPDIR:-/tmp}/wine-run-homes.XXXXXX") || fail "cannot make a temporary folder"
prefixes=()
stop_all() {
  local p
  for p in "${prefixes[@]}"; do WINEPREFIX=$p wineserver -k </dev/null >/dev/null 2>&1 || true; done
  rm -rf "$outside"
}
trap stop_all EXIT
find_build_dir "$outside/x" >/dev/null && skip "$outside is inside a build folder"

# seed HOME: the build's bare prefix copied to HOME/wineprefix-bare, as
# wine-run would boot it there.
seed() {
  mkdir -p "$1"
  (flock 9; clone_prefix "$build/wineprefix-bare" "$1/wineprefix-bare") 9>"$build/wineprefix.lock" ||
    fail "could not copy the bare Wine prefix"
  prefixes+=("$1/wineprefix" "$1/wineprefix-bare")
}
run() { "$@" >out.txt 2>err.txt; }
registered() { cat "$1/.simencoder-registered" 2>/dev/null; }

# ---- The zip's layout, outside any build ----
zip=$outside/unpacked/bin
mkdir -p "$zip"
cp "$bin/tsrec.exe" "$bin/tsrecorder.dll" "$bin/simencoder.dll" "$zip/"
seed "$zip"
run "$wine_run" "$zip/tsrec.exe" info --wait 10 || fail "the zip's tsrec.exe info failed"
grep -q '^tsrec: device: Simulated Encoder' err.txt || fail "the zip's tsrec.exe found no simulated device"
grep -qF "is in no build folder: its Wine prefix is $zip/wineprefix" err.txt || fail "wine-run did not say where the prefix is"
[ "$(registered "$zip/wineprefix")" = "$zip/simencoder.dll" ] || fail "the simulator beside the program is not the one registered"
run "$wine_run" "$zip/tsrec.exe" --version || fail "a second run failed"
[ ! -s err.txt ] || fail "a second run said more than the program: $(cat err.txt)"

# ---- A program of another build folder, no simulator there ----
example=$outside/example
mkdir -p "$example"
: >"$example/CMakeCache.txt"
cp "$bin/tsrec.exe" "$bin/tsrecorder.dll" "$example/"
seed "$example"
run "$wine_run" "$example/tsrec.exe" info --wait 0
grep -qF "wine-run: warning: no simencoder.dll in $example/bin or beside $example/tsrec.exe" err.txt ||
  fail "no warning that nothing is registered"
grep -q '^tsrec: the encoder software is not installed' err.txt || fail "tsrec found an encoder where none is registered"
run "$wine_run" --simulator "$zip/simencoder.dll" "$example/tsrec.exe" info --wait 10 || fail "--simulator: info failed"
grep -q 'warning' err.txt && fail "a warning although --simulator named one"
[ "$(registered "$example/wineprefix")" = "$zip/simencoder.dll" ] || fail "--simulator did not register the one named"
# Another copy takes over: the simulator itself refuses to, while the first
# copy is registered and still there.
mkdir -p "$outside/copy"
cp "$bin/simencoder.dll" "$outside/copy/"
run "$wine_run" --simulator "$outside/copy/simencoder.dll" "$example/tsrec.exe" info --wait 10 ||
  fail "a second copy of the simulator did not take over"
[ "$(registered "$example/wineprefix")" = "$outside/copy/simencoder.dll" ] || fail "the second copy is not the one registered"
# Once registered, later runs need no --simulator and say nothing of it.
run "$wine_run" "$example/tsrec.exe" info --wait 10 || fail "a later run without --simulator failed"
grep -q 'warning' err.txt && fail "a warning although a simulator is registered"

# ---- --prefix ----
mkdir -p "$outside/own"
(flock 9; clone_prefix "$build/wineprefix-bare" "$outside/own/prefix") 9>"$build/wineprefix.lock" ||
  fail "could not copy the bare Wine prefix"
prefixes+=("$outside/own/prefix")
run "$wine_run" --prefix "$outside/own/prefix" "$zip/tsrec.exe" info --wait 10 || fail "--prefix: info failed"
[ "$(registered "$outside/own/prefix")" = "$zip/simencoder.dll" ] || fail "--prefix did not get the simulator beside the program"
for bad in "--prefix" "--simulator $outside/none.dll $zip/tsrec.exe" "--nonsense $zip/tsrec.exe"; do
  # shellcheck disable=SC2086 # the words of each case
  run "$wine_run" $bad
  status=$?
  [ "$status" -eq 2 ] && grep -q '^wine-run: ' err.txt || fail "wine-run $bad: exit $status, not a usage error"
done

# ---- The loader's failure ----
lonely=$outside/lonely
mkdir -p "$lonely"
cp "$bin/tsrec.exe" "$bin/simencoder.dll" "$lonely/"
seed "$lonely"
run "$wine_run" "$lonely/tsrec.exe" --version
status=$?
[ "$status" -eq 53 ] || fail "tsrec.exe without tsrecorder.dll beside it: exit $status, not 53"
WINEDEBUG=-all,err+module run "$wine_run" "$lonely/tsrec.exe" --version
grep -q 'err:module:import_dll Library tsrecorder.dll .* not found' err.txt ||
  fail "WINEDEBUG=-all,err+module did not name the missing tsrecorder.dll"
echo "PASS ($case_name)"
