#!/usr/bin/env bash
# Every command the README and the manuals show in a ```sh block still runs,
# as a reader would type it on this machine (the bindings guide has its own
# test):
#
#   docs_commands.sh SOURCE_DIR BUILD_DIR WORK_FOLDER
#
# - tsrec lines run the build's tsrec.exe under Wine with the simulator, in a
#   scratch folder: "tsrec ARGS" as "scripts/wine-run BUILD/bin/tsrec.exe
#   ARGS". A recording without -t ("until Ctrl+C") gets -t 2; one piped into
#   a player or ffmpeg writes to a file instead, which must hold a stream;
#   one sent over UDP to another machine is not sent (tests stay on this one).
# - A block that builds against the unpacked release zip runs as it stands,
#   from a folder holding the zip unpacked beside the sources' cmake/ and
#   examples/.
# - The quick start, the build and test commands are what the suite and CI
#   run themselves; they are listed, not run again from inside it.
# - A block for another machine says so in a comment on the line before it:
#   <!-- not run: why -->. Any other command fails the test: give it a rule
#   here or mark its block.
# Exit 0 passed, 1 failed, 77 skipped.
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: docs_commands.sh SOURCE_DIR BUILD_DIR WORK_FOLDER" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work=$3/docs-commands
case_name=docs
# shellcheck source=../e2e/case_lib.sh
. "$source_dir/tests/e2e/case_lib.sh"
tsrec=$build_dir/bin/tsrec.exe
[ -f "$tsrec" ] || skip "no $tsrec"

# The ```sh blocks as "FILE BLOCK NOT-RUN-REASON COMMAND" (fields apart by
# the unit separator, so that an empty one stays), one command a line,
# continuation lines joined.
extract() {
  local path file
  for path in "$source_dir/README.md" "$source_dir/CONTRIBUTING.md" "$source_dir"/docs/*.md; do
    file=${path#"$source_dir"/}
    [ "$file" = docs/bindings.md ] && continue
    awk -v file="$file" '
      /^```sh[[:space:]]*$/ { inside = 1; block++; reason = pending; pending = ""; line = ""; next }
      inside && /^```/ { inside = 0; next }
      inside {
        text = $0
        if (text ~ /\\$/) { line = line substr(text, 1, length(text) - 1) " "; next }
        line = line text
        if (line ~ /[^[:space:]]/) printf "%s\037%d\037%s\037%s\n", file, block, reason, line
        line = ""
        next
      }
      /^<!-- not run: .* -->[[:space:]]*$/ { pending = $0; sub(/^<!-- not run: /, "", pending); sub(/ -->[[:space:]]*$/, "", pending); next }
      /[^[:space:]]/ { pending = "" }
    ' "$path"
  done
}

# strip_comment LINE: LINE without a trailing "  # comment".
strip_comment() { sed -E 's/[[:space:]]+#[[:space:]].*$//; s/[[:space:]]+$//' <<<"$1"; }

ran=0 listed=0 failed=0
report() { printf '%-8s %s: %s\n' "$1" "$2" "$3"; }
bad() { report FAIL "$1" "$2"; failed=$((failed + 1)); }

# run_tsrec WHERE COMMAND: one tsrec line.
run_tsrec() {
  local where=$1 command=$2 consumer="" args dir
  if [[ $command == *" | "* ]]; then
    consumer=${command#* | }
    command=${command%% | *}
  fi
  command=${command#tsrec }
  command=${command#scripts/wine-run build/windows/bin/tsrec.exe }
  # The docs' own text, read as the shell reads it (quotes, $PWD).
  eval "args=($command)" || { bad "$where" "cannot read: $2"; return; }
  if [ "${args[0]}" = record ]; then
    local i output="" timed=0
    for ((i = 1; i < ${#args[@]}; i++)); do
      case "${args[$i]}" in
        -o | --output) output=${args[$((i + 1))]:-} ;;
        -t | --time) timed=1 ;;
      esac
    done
    if [[ $output == udp://* ]]; then
      local host=${output#udp://}
      host=${host%%[:?]*}
      if [[ $host != 127.* && $host != localhost ]]; then
        report "not run" "$where" "$2 (sends to the network)"
        listed=$((listed + 1))
        return
      fi
    fi
    [ "$timed" -eq 1 ] || args+=(-t 2)
  fi
  dir=$work/run$((ran + failed))
  mkdir -p "$dir"
  local status=0
  if [ -n "$consumer" ]; then
    (cd "$dir" && timeout 120 "$wine_run" "$tsrec" "${args[@]}" >stream.ts 2>err.txt) || status=$?
    [ "$status" -eq 0 ] && ! head -c 188 "$dir/stream.ts" | od -An -tx1 -N1 | grep -q 47 && status=1
  else
    (cd "$dir" && timeout 120 "$wine_run" "$tsrec" "${args[@]}" >out.txt 2>err.txt) || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    bad "$where" "$2 exited $status: $(tail -n 5 "$dir/err.txt" | tr '\n' ' ')"
    return
  fi
  ran=$((ran + 1))
  report ran "$where" "tsrec ${args[*]}${consumer:+ (into a file, not | $consumer)}"
}

# The release zip, unpacked where the building manual's block expects it.
zip_folder=""
unpack_zip() {
  [ -n "$zip_folder" ] && return 0
  zip_folder=$work/zip
  mkdir -p "$zip_folder/unpacked"
  cpack --config "$build_dir/CPackConfig.cmake" -B "$zip_folder/cpack" >"$zip_folder/cpack.txt" 2>&1 ||
    { cat "$zip_folder/cpack.txt" >&2; return 1; }
  (cd "$zip_folder/unpacked" && unzip -q "$zip_folder"/cpack/*.zip) || return 1
  ln -s "$source_dir/cmake" "$zip_folder/cmake"
  ln -s "$source_dir/examples" "$zip_folder/examples"
}

# A block built against the unpacked zip, as it stands.
run_zip_block() {
  local where=$1 block=$2
  unpack_zip || { bad "$where" "could not make and unpack the release zip"; return; }
  if (cd "$zip_folder" && bash -e -c "$block") >"$zip_folder/block.txt" 2>&1; then
    ran=$((ran + 1))
    report ran "$where" "$(head -n 1 <<<"$block") ... (against the unpacked zip)"
    # What it built records, in the build's prefix, where the tsrec lines
    # above had wine-run register the simulator (the example's own build
    # folder would get a prefix without it).
    [ -f "$zip_folder/build/example/record_to_file.exe" ] || return 0
    "$wine_run" "$tsrec" --version >/dev/null 2>&1
    if (cd "$zip_folder" && WINEPREFIX=$build_dir/wineprefix timeout 120 "$wine_run" build/example/record_to_file.exe \
      example.ts 2 >record.txt 2>&1) &&
      [ -s "$zip_folder/example.ts" ]; then
      ran=$((ran + 1))
      report ran "$where" "build/example/record_to_file.exe example.ts 2"
    else
      bad "$where" "the example it built did not record: $(tail -n 5 "$zip_folder/record.txt" | tr '\n' ' ')"
    fi
  else
    bad "$where" "the block failed: $(tail -n 5 "$zip_folder/block.txt" | tr '\n' ' ')"
  fi
}

extract >blocks.txt
[ -s blocks.txt ] || fail "no sh blocks found in the README or docs/"
declare -A zip_blocks=()
while IFS=$'\037' read -r file block reason line; do
  where="$file#$block"
  command=$(strip_comment "$line")
  if [ -n "$reason" ]; then
    report "not run" "$where" "$command ($reason)"
    listed=$((listed + 1))
    continue
  fi
  case "$command" in
    "tsrec "* | "scripts/wine-run build/windows/bin/tsrec.exe "*)
      run_tsrec "$where" "$command"
      ;;
    scripts/demo | scripts/test | "scripts/test "* | "cmake --preset "* | "ctest "* | scripts/fuzz* | scripts/bench* | scripts/lint*)
      report "not run" "$where" "$command (the suite's own build and tests)"
      listed=$((listed + 1))
      ;;
    *tsrecorder_DIR=* | "cmake --build build/example"*)
      zip_blocks[$where]+="$command"$'\n'
      ;;
    *)
      bad "$where" "no rule for: $command (give it one in tests/docs/docs_commands.sh, or mark its block <!-- not run: why -->)"
      ;;
  esac
done <blocks.txt
for where in "${!zip_blocks[@]}"; do run_zip_block "$where" "${zip_blocks[$where]}"; done

echo "docs: $ran commands ran, $listed not run here, $failed failed"
[ "$failed" -eq 0 ] || exit 1
[ "$ran" -gt 0 ] || fail "no command of the docs ran"
echo "PASS ($case_name)"
