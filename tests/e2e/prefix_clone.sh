#!/usr/bin/env bash
# clone_prefix while a wineserver of the source prefix keeps saving its
# registry: every copy must be whole, and the source's registry files must
# never get a second link (a server rewrites such a file in place).
#
#   prefix_clone.sh SIMENCODER_DLL WORK_FOLDER [COPIES]
#
# COPIES is the least number of copies; on a loaded machine the saver runs
# slower, so copying goes on (up to five times as many) until the source was
# saved often enough meanwhile for the case to prove something, for at
# most 150 s.
# Exit 0 passed, 1 failed, 77 skipped.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: prefix_clone.sh SIMENCODER_DLL WORK_FOLDER [COPIES]" >&2; exit 2; }
case_name=prefix-clone
dll=$1
work=$2/$case_name
copies=${3:-300}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_lib.sh
. "$here/case_lib.sh"

source_prefix=$work/source
own_prefix "$dll" "$source_prefix"
direct_wine

# The saver: each round starts a server that exits (and saves) as soon as
# its one program has changed the registry.
saver() {
  local n=0
  while [ ! -e "$work/stop" ]; do
    n=$((n + 1))
    "$wineserver" -p0 </dev/null >/dev/null 2>&1 || true
    "${launch[@]}" reg add 'HKCU\Software\tsrecorder-clone-test' /v round /d "$n" /f </dev/null >/dev/null 2>&1 || true
    "$wineserver" -w </dev/null >/dev/null 2>&1 || true
  done
}
saver &
saver_pid=$!
trap 'touch "$work/stop"; wait "$saver_pid" 2>/dev/null; "$wineserver" -k >/dev/null 2>&1 || true' EXIT

declare -A seen=()
bad=0
wanted_saves=5
until=$((SECONDS + 150))
i=0
while :; do
  i=$((i + 1))
  copy=$work/copy
  if ! clone_prefix "$source_prefix" "$copy" 2>"$work/clone-err.txt"; then
    bad=$((bad + 1))
    echo "copy $i failed: $(cat "$work/clone-err.txt")" >&2
  else
    for reg in system.reg user.reg userdef.reg; do
      [ -s "$copy/$reg" ] || { bad=$((bad + 1)); echo "copy $i: $reg is empty" >&2; }
    done
    grep -q '^#arch=win64$' "$copy/system.reg" || { bad=$((bad + 1)); echo "copy $i: system.reg has no #arch=win64" >&2; }
  fi
  for reg in "$source_prefix"/*.reg; do
    links=$(stat -c %h "$reg")
    [ "$links" = 1 ] || { bad=$((bad + 1)); echo "copy $i: the source's ${reg##*/} has $links links" >&2; }
  done
  seen[$(stat -c %i "$source_prefix/user.reg")]=1
  rm -rf "$copy"
  [ "$i" -ge "$copies" ] && [ $((${#seen[@]} - 1)) -ge "$wanted_saves" ] && break
  [ "$i" -ge $((copies * 5)) ] || [ "$SECONDS" -ge "$until" ] && break
done
touch "$work/stop"
wait "$saver_pid"

saves=$((${#seen[@]} - 1))
echo "prefix-clone: $i copies, $bad faults, the registry saved at least $saves times meanwhile"
[ "$bad" -eq 0 ] || fail "$bad of $i copies were not whole or failed"
# Without saves during the copies the case would prove nothing.
[ "$saves" -ge "$wanted_saves" ] || fail "the source's registry was saved only $saves times while $i copies were made"
