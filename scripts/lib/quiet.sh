# Quiet steps, loud failures: a step's output goes to a log file, shown only
# when the step fails. Sourced by scripts/test and scripts/fuzz.

# quietly LOG COMMAND...: runs COMMAND with all its output in LOG; when it
# fails, shows the end of LOG (where a build or a crash says why) and where
# the whole of it is. Returns COMMAND's exit code.
quietly() {
  local log=$1 status=0
  shift
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "---- the last 80 lines of $log:" >&2
    tail -n 80 "$log" >&2
    echo "---- (exit code $status; the whole output: $log)" >&2
  fi
  return "$status"
}

# show_test_failures LOG: what a failed ctest run in LOG said, without the
# lines of the tests that passed: the failing tests with their output
# (--output-on-failure) and ctest's list of them.
show_test_failures() {
  grep -vE '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$1" >&2 || true
  echo "---- (the whole output: $1)" >&2
}

# ctest_counts LOG: "TESTS FAILED SKIPPED" from ctest's summary in LOG.
ctest_counts() {
  local tests failed skipped
  tests=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$1" | tail -n 1)
  failed=$(sed -n 's/.* \([0-9]*\) tests* failed out of.*/\1/p' "$1" | tail -n 1)
  skipped=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*(Skipped|Not Run)' "$1" || true)
  echo "${tests:-0} ${failed:-0} ${skipped:-0}"
}

# elapsed SECONDS: "1m05s".
elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
