# Shared by the end-to-end case scripts: a fresh work folder per case, Wine
# left to choose the build's own prefixes, how a case fails or skips, and
# run_cases, the entry point of a script whose cases are functions. A
# script of one test sets $case_name and $work before sourcing it, and is in
# its work folder from then on.

wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-run
# shellcheck source=../../scripts/lib/wine-prefix.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine-prefix.sh"

# wine-run picks the build's own prefixes (simulator registered, or bare)
# only when no prefix is forced on it.
unset WINEPREFIX WINE_RUN_BARE

# enter_case: $work made afresh, and the current folder.
enter_case() {
  rm -rf "$work"
  mkdir -p "$work"
  cd "$work" || exit 1
}
[ -z "${work:-}" ] || enter_case

# Fails the case, showing what the program under test printed.
fail() {
  printf 'FAIL (%s): %s\n' "$case_name" "$*" >&2
  for f in out.txt err.txt; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}
skip() { echo "SKIP ($case_name): $*" >&2; exit 77; }
need() { command -v "$1" >/dev/null || skip "$1 is not installed"; }

# winpath FILE: the Windows spelling of FILE, a path of this machine (Wine's Z: is /).
winpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); printf 'Z:%s' "${p//\//\\}"; }

# test_stream NAME: sets $stream to the path of a stream of
# scripts/make-test-streams, in the build folder's $TSR_TEST_STREAMS (which
# the test_streams.make fixture fills), making it there if it is missing;
# skips the case where ffmpeg is not installed.
test_stream() {
  local folder=${TSR_TEST_STREAMS:-$(dirname "$work")/test-streams} rc=0
  "$(dirname "$wine_run")/make-test-streams" "$folder" "$1" >make-test-streams.txt 2>&1 || rc=$?
  [ "$rc" -eq 77 ] && skip "cannot make $1: $(cat make-test-streams.txt)"
  [ "$rc" -eq 0 ] || fail "cannot make $1: $(cat make-test-streams.txt)"
  stream=$folder/$1
}

# own_prefix DLL DEST: a copy, at DEST, of the bare Wine prefix (nothing
# registered) of the build that holds DLL, made under the build's prefix
# lock, and exported as WINEPREFIX. Sets bin (DLL's folder), build and bare.
own_prefix() {
  bin=$(cd "$(dirname "$1")" && pwd)
  build=$(find_build_dir "$1") || skip "no build folder above $1"
  bare=$build/wineprefix-bare
  if [ ! -f "$bare/system.reg" ]; then
    WINE_RUN_BARE=1 "$wine_run" "$bin/simencoder_tests.exe" --gtest_list_tests >/dev/null 2>&1
  fi
  [ -f "$bare/system.reg" ] || skip "no bare Wine prefix at $bare"
  ( flock 9; clone_prefix "$bare" "$2" ) 9>"$build/wineprefix.lock" || fail "could not copy the bare Wine prefix $bare"
  export WINEPREFIX=$2
}

# direct_wine: for a case that starts Wine itself, not through wine-run (to
# watch what Wine does on its own): sets wine, wineserver and launch (wine
# with address-space randomisation off where that is allowed, as wine-run
# has it) and Wine's environment.
direct_wine() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  wine=$(command -v wine || echo /usr/lib/wine/wine64)
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
  launch=("$wine")
  if arch=$(uname -m) && setarch "$arch" -R true 2>/dev/null; then launch=(setarch "$arch" -R "$wine"); fi
}

# run_cases "$@": the entry point of a script whose cases are the functions
# case_NAME, each one test (CMake's tsr_add_case_script reads the list):
#   SCRIPT --list        the cases, one a line: NAME, then "test-streams" when
#                        the case plays a stream of scripts/make-test-streams
#   SCRIPT CASE ARGS...  runs case CASE in a fresh $work, ARGS taken by the
#                        script's script_args (which sets $work), then says PASS
run_cases() {
  if [ "${1:-}" = --list ]; then
    local name
    for name in $(declare -F | sed -n 's/^declare -f case_//p'); do
      if declare -f "case_$name" | grep -qw test_stream; then echo "$name test-streams"; else echo "$name"; fi
    done
    exit 0
  fi
  [ $# -ge 1 ] || { echo "usage: $(basename "$0") --list | CASE ARGS..." >&2; exit 2; }
  case_name=$1
  shift
  declare -F "case_$case_name" >/dev/null || { echo "unknown case $case_name" >&2; exit 2; }
  script_args "$@"
  enter_case
  "case_$case_name"
  echo "PASS ($case_name)"
}
