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
# - A block that starts with scripts/package (the release zip, unpacked and
#   tried, a program built against it) runs as it stands, in a scratch
#   folder outside any build that holds the checkout's cmake/ and scripts/,
#   with the zip made by cpack from this build where scripts/package would
#   put it (scripts/package itself would reconfigure the build under test).
#   A later block of the same file that uses the unpacked zip goes on there;
#   one that builds a project of the reader's own (cmake -S ~/DIR) gets the
#   ```cmake block shown before it as DIR/CMakeLists.txt, with HOME in the
#   scratch folder. The Wine prefixes its programs get are copies of the
#   build's bare one, so that no Wine boots.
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

# cmake_block_before FILE N: the last ```cmake block of FILE before its Nth
# ```sh block, the CMakeLists.txt that block builds.
cmake_block_before() {
  awk -v want="$2" '
    /^```sh[[:space:]]*$/ { if (++sh == want) exit; next }
    /^```cmake[[:space:]]*$/ { inside = 1; text = ""; next }
    inside && /^```/ { inside = 0; last = text; next }
    inside { text = text $0 "\n" }
    END { printf "%s", last }' "$source_dir/$1"
}

# A block that starts with scripts/package, and the blocks after it that
# use what it unpacked (build/unpacked/), as they stand, in a scratch
# checkout of cmake/ and scripts/ outside the build, with HOME inside it.
scratch=""
stop_scratch() {
  [ -n "$scratch" ] || return 0
  local prefix
  while IFS= read -r prefix; do
    WINEPREFIX=${prefix%/system.reg} wineserver -k </dev/null >/dev/null 2>&1
  done < <(find "$scratch" -name system.reg -path '*wineprefix*' 2>/dev/null)
  rm -rf "$scratch"
}
trap stop_scratch EXIT
new_scratch() {
  local version
  stop_scratch
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/docs-commands.XXXXXX") || return 1
  mkdir -p "$scratch/home"
  ln -s "$source_dir/cmake" "$scratch/cmake"
  ln -s "$source_dir/scripts" "$scratch/scripts"
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
  cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.txt" 2>&1 &&
    mkdir -p "$scratch/build/windows/package" &&
    mv "$scratch/cpack/tsrecorder-$version-win64.zip" "$scratch/build/windows/package/"
}
run_zip_block() {
  local where=$1 block=$2 line program home project
  if [[ $block == "scripts/package"$'\n'* ]]; then
    new_scratch ||
      { bad "$where" "could not make the release zip: $(tail -n 5 "$scratch/cpack.txt" | tr '\n' ' ')"; return; }
    block=${block#scripts/package$'\n'}
  fi
  # Each program wine-run starts gets its prefixes in its home (its build
  # folder, or its own folder): seeded from the build's bare prefix.
  "$wine_run" "$tsrec" --version >/dev/null 2>&1
  while IFS= read -r line; do
    [[ $line == "scripts/wine-run "* ]] || continue
    program=$(awk '{ for (i = 2; i <= NF; i++) { if ($i ~ /^--/) { i++; continue } print $i; exit } }' <<<"$line")
    program=${program/#\~\//$scratch/home/}
    [[ $program == /* ]] || program=$scratch/$program
    home=$(dirname "$program")
    [ -d "$home/wineprefix-bare" ] && continue
    mkdir -p "$home"
    (flock 9; clone_prefix "$build_dir/wineprefix-bare" "$home/wineprefix-bare") 9>"$build_dir/wineprefix.lock" ||
      { bad "$where" "could not copy the build's bare Wine prefix"; return; }
  done <<<"$block"
  # A project of the reader's own (cmake -S ~/DIR): its CMakeLists.txt is
  # the ```cmake block the docs show before this one.
  project=$(grep -o 'cmake -S ~/[^ ]*' <<<"$block" | head -n 1 | sed 's|^cmake -S ~/||')
  if [ -n "$project" ]; then
    mkdir -p "$scratch/home/$project"
    cmake_block_before "${where%#*}" "${where##*#}" >"$scratch/home/$project/CMakeLists.txt"
    [ -s "$scratch/home/$project/CMakeLists.txt" ] || { bad "$where" "no cmake block before it for ~/$project"; return; }
  fi
  rm -f "$scratch/capture.ts"
  if (cd "$scratch" && unset WINEPREFIX WINE_RUN_BARE && HOME=$scratch/home bash -e -c "$block") \
    >"$scratch/block.txt" 2>&1 && [ -s "$scratch/capture.ts" ]; then
    ran=$((ran + $(grep -c . <<<"$block")))
    report ran "$where" "$(head -n 1 <<<"$block") ... $(grep . <<<"$block" | tail -n 1) (in a scratch checkout)"
  else
    bad "$where" "the block failed: $(tail -n 8 "$scratch/block.txt" | tr '\n' ' ')"
  fi
}

extract >blocks.txt
[ -s blocks.txt ] || fail "no sh blocks found in the README or docs/"
zip_where=() zip_block=()
while IFS=$'\037' read -r file block reason line; do
  where="$file#$block"
  command=$(strip_comment "$line")
  if [ "${#zip_where[@]}" -gt 0 ] && [ "${zip_where[-1]}" = "$where" ]; then
    zip_block[-1]+="$command"$'\n'
    continue
  fi
  # A later block of the same file that uses the unpacked zip goes on in the
  # zip block's scratch checkout.
  if [ -z "$reason" ] && [ "${#zip_where[@]}" -gt 0 ] && [ "${zip_where[-1]%#*}" = "$file" ] &&
    [[ $command == *build/unpacked/* ]]; then
    zip_where+=("$where")
    zip_block+=("$command"$'\n')
    continue
  fi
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
    scripts/package)
      zip_where+=("$where")
      zip_block+=("$command"$'\n')
      ;;
    *)
      bad "$where" "no rule for: $command (give it one in tests/docs/docs_commands.sh, or mark its block <!-- not run: why -->)"
      ;;
  esac
done <blocks.txt
for i in "${!zip_where[@]}"; do run_zip_block "${zip_where[$i]}" "${zip_block[$i]}"; done

echo "docs: $ran commands ran, $listed not run here, $failed failed"
[ "$failed" -eq 0 ] || exit 1
[ "$ran" -gt 0 ] || fail "no command of the docs ran"
echo "PASS ($case_name)"
