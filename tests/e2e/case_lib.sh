# Shared by the end-to-end case scripts, which source it after setting
# $case_name and $work: a fresh work folder per case, Wine left to choose the
# build's own prefixes, and how a case fails or skips.

wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-run

# wine-run picks the build's own prefixes (simulator registered, or bare)
# only when no prefix is forced on it.
unset WINEPREFIX WINE_RUN_BARE

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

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
