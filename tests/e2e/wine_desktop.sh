#!/usr/bin/env bash
# A program run through scripts/wine-run that makes the first window of a
# desktop (a COM single-threaded apartment does) while another program keeps
# that desktop in use: once it has ended, nothing of Wine may still hold its
# standard error, or whoever reads that (ctest) waits until the desktop
# closes. Wine would start explorer.exe /desktop with that program's standard
# error; wine-run makes the desktop before the program starts. Once no
# program is left, what wine-run started for that goes too.
#
#   wine_desktop.sh SIMENCODER_DLL WORK_FOLDER
#
# In a prefix of the test's own (a copy of the build's bare one). Exit 0
# passed, 1 failed, 77 skipped.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: wine_desktop.sh SIMENCODER_DLL WORK_FOLDER" >&2; exit 2; }
case_name='wine-desktop'
dll=$1
work=$2/$case_name
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_lib.sh
. "$here/case_lib.sh"

prefix=$work/prefix
own_prefix "$dll" "$prefix"
direct_wine
trap '"$wineserver" -k >/dev/null 2>&1 || true; [ -n "${cat_pid:-}" ] && kill "$cat_pid" 2>/dev/null' EXIT

# prefix_processes NAME: the processes of this prefix whose command starts
# with NAME, as "PID COMMAND" lines.
prefix_processes() {
  local proc command
  for proc in /proc/[0-9]*; do
    { tr '\0' '\n' <"$proc/environ" | grep -qx "WINEPREFIX=$prefix"; } 2>/dev/null || continue
    command=$({ tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null) || continue
    case $command in "$1"*) echo "${proc#/proc/} $command" ;; esac
  done
}
# wait_until_gone NAME WHAT: waits until no process of the prefix is NAME.
wait_until_gone() {
  local _
  for _ in $(seq 1 600); do
    [ -z "$(prefix_processes "$1")" ] && return 0
    sleep 0.1
  done
  fail "$2: $(prefix_processes "$1" | tr '\n' ' ')"
}
explorer='C:\windows\system32\explorer.exe'

# The state the first program of a run can meet: the prefix's server and
# system processes running, the simulator registered, no desktop window.
"$wineserver" -p60 </dev/null >/dev/null 2>&1
"${launch[@]}" wineboot </dev/null >/dev/null 2>&1
"${launch[@]}" regsvr32 /s "$(winpath "$dll")" </dev/null >regsvr32.txt 2>&1 || fail "regsvr32 failed: $(cat regsvr32.txt)"
wait_until_gone "$explorer" "the desktop of wineboot did not close"

# Another program on the desktop that makes no window: cmd.exe, until its
# standard input ends.
coproc other { exec "${launch[@]}" 'C:\windows\system32\cmd.exe' /c "echo up& set /p _=" 2>/dev/null; }
other_out=${other[0]} other_in=${other[1]}
line=
read -r -t 120 line <&"$other_out"
[ "${line%$'\r'}" = up ] || fail "cmd.exe did not start: '$line'"

# The program, its standard error a pipe to cat.
mkfifo err.pipe
cat err.pipe >err.txt &
cat_pid=$!
rc=0
"$wine_run" "$bin/simencoder_tests.exe" --gtest_filter=SimencoderServer.ASingleThreadedApartmentCreatesItToo \
  >out.txt 2>err.pipe {other_out}<&- {other_in}>&- || rc=$?
[ "$rc" -eq 0 ] || fail "the single-threaded apartment test failed (exit code $rc)"
grep -q '^\[  PASSED  \] 1 test' out.txt || fail "the program's output did not arrive"
[ -n "$(prefix_processes "$explorer")" ] || fail "no explorer.exe runs: the program made no window, so this case proves nothing"

pipe=$(pwd -P)/err.pipe
holders=
for fd in /proc/[0-9]*/fd/*; do
  [ "$(readlink "$fd" 2>/dev/null)" = "$pipe" ] || continue
  pid=${fd#/proc/}
  pid=${pid%%/*}
  [ "$pid" = "$cat_pid" ] && continue
  holders+="$pid ($({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)) "
done
[ -z "$holders" ] || fail "the program has ended, but its standard error is still held by: $holders"

exec {other_in}>&-
wait "$cat_pid" || true
cat_pid=

# Nothing is left on the desktop: what wine-run started for it ends, and
# the desktop with it.
timeout 120 flock "$prefix.desktop/keeper" true || fail "the desktop's keeper did not stop after the programs ended"
wait_until_gone 'C:\windows\system32\cmd.exe' "cmd.exe is still running after the programs ended"
wait_until_gone "$explorer" "the desktop did not close after the programs ended"
echo "wine-desktop: the program's standard error was free when it ended; the desktop closed after"
