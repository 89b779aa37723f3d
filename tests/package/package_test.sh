#!/usr/bin/env bash
# The release zip as a user gets it: made by CPack from this build, unpacked
# into an empty folder, holding exactly what it should; an outside CMake
# project and the zip's own examples/ built against the unpacked tree; those
# programs and the unpacked tsrec.exe run under Wine with the unpacked
# simulator registered.
#   package_test.sh BUILD_DIR SOURCE_DIR WORK VERSION TOOLCHAIN BUILD_TYPE GENERATOR MAKE_PROGRAM IMPORT_LIBRARY
set -uo pipefail
build_dir=$1 source_dir=$2 work=$3 version=$4 toolchain=$5 build_type=$6 generator=$7 make_program=$8
import_library=$9
wine_run=$source_dir/scripts/wine-run
# shellcheck source=../../scripts/lib/wine-prefix.sh
source "$source_dir/scripts/lib/wine-prefix.sh"
name=tsrecorder-$version-win64

fail() {
  echo "FAIL (package): $*" >&2
  for f in out.txt err.txt; do [ -s "$work/$f" ] && { echo "--- $f" >&2; cat "$work/$f" >&2; }; done
  exit 1
}
run() { "$@" >"$work/out.txt" 2>"$work/err.txt"; }

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# ---- The zip ----
run cpack --config "$build_dir/CPackConfig.cmake" -B "$work/cpack" || fail "cpack failed"
zip=$work/cpack/$name.zip
[ -f "$zip" ] || fail "cpack made no $name.zip"
mkdir unpacked
(cd unpacked && unzip -q "$zip") || fail "the zip does not unpack"
[ "$(ls -A unpacked)" = "$name" ] || fail "the zip holds more than the folder $name: $(ls -A unpacked | tr '\n' ' ')"
root=$work/unpacked/$name

# Exactly these files: no test program, no build artefact, nothing left by
# npm, Python or javac in the source tree.
{
  printf '%s\n' README.md LICENSE CHANGELOG.md CONTRIBUTING.md include/tsrecorder.h \
    examples/record_to_file.c examples/record_two_devices.c examples/CMakeLists.txt \
    bin/tsrecorder.dll bin/tsrec.exe bin/simencoder.dll "lib/$import_library" lib/tsrecorder.def \
    lib/cmake/tsrecorder/tsrecorderConfig.cmake lib/cmake/tsrecorder/tsrecorderConfigVersion.cmake \
    lib/cmake/tsrecorder/tsrecorderTargets.cmake \
    "lib/cmake/tsrecorder/tsrecorderTargets-$(tr '[:upper:]' '[:lower:]' <<<"$build_type").cmake"
  (cd "$source_dir" && find bindings docs -type f ! -path '*/node_modules/*' ! -path '*/__pycache__/*' \
     ! -name '*.pyc' ! -name '*.class')
} | sort >expected.txt
(cd "$root" && find . -type f | sed 's|^\./||' | sort) >found.txt
diff expected.txt found.txt >out.txt || fail "the zip's files differ from the list (< missing, > unexpected)"
for program in tsrecorder.dll tsrec.exe simencoder.dll; do
  cmp -s "$root/bin/$program" "$build_dir/bin/$program" && fail "bin/$program still carries its debug information"
done

# The texts point only at what the zip holds: every relative link of its
# Markdown files names a file in it.
while IFS= read -r text; do
  dir=$(dirname "$text")
  grep -o '\](\([^)]*\))' "$text" | sed 's/^](//; s/)$//; s/#.*//' | while IFS= read -r target; do
    case "$target" in '' | *://* | mailto:*) continue ;; esac
    [ -e "$dir/$target" ] || echo "${text#"$root"/}: $target"
  done
done < <(find "$root" -name '*.md') >out.txt
[ -s out.txt ] && fail "links to files the zip does not hold"

# The package must work from wherever it is unpacked.
grep -rlF -e "$build_dir" -e "$source_dir" "$root/lib/cmake" >out.txt && fail "CMake files name the build tree"
# lib/tsrecorder.def names exactly what bin/tsrecorder.dll exports.
objdump=$(command -v x86_64-w64-mingw32-objdump) || fail "x86_64-w64-mingw32-objdump is missing"
sed -n '/^EXPORTS/,$p' "$root/lib/tsrecorder.def" | tail -n +2 | tr -d '\r' | sed 's/ *@[0-9]*$//; s/ //g' |
  sort >def-names.txt
"$objdump" -p "$root/bin/tsrecorder.dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&NF==0{exit} f{print $NF}' | sort >dll-names.txt
# ...and those are the names of the export list.
sed -n '/^set(TSRECORDER_EXPORTS/,/)/p' "$source_dir/cmake/exports.cmake" | tail -n +2 | tr -d ' )' | sort >listed.txt
diff listed.txt dll-names.txt >out.txt || fail "bin/tsrecorder.dll does not export the export list's names: $(cat out.txt)"
diff def-names.txt dll-names.txt >out.txt || fail "lib/tsrecorder.def and the DLL's exports differ"

# ---- An outside project built against the unpacked tree ----
args=(-G "$generator" "-DCMAKE_BUILD_TYPE=$build_type" "-Dtsrecorder_DIR=$root/lib/cmake/tsrecorder")
[ -n "$make_program" ] && args+=("-DCMAKE_MAKE_PROGRAM=$make_program")
[ -n "$toolchain" ] && args+=("-DCMAKE_TOOLCHAIN_FILE=$toolchain")
run cmake -S "$source_dir/tests/consumer/project" -B consumer "${args[@]}" || fail "configuring the consumer failed"
run cmake --build consumer || fail "building the consumer failed"
[ -f consumer/consumer.exe ] || fail "no consumer.exe was built"
cmp -s consumer/tsrecorder.dll "$root/bin/tsrecorder.dll" || fail "the consumer did not get the unpacked tsrecorder.dll"
# The README's C example, from the zip, as the zip's README says to build it.
run cmake -S "$root/examples" -B example "${args[@]}" || fail "configuring the zip's examples/ failed"
run cmake --build example || fail "building the zip's examples/ failed"
[ -f example/record_to_file.exe ] && [ -f example/tsrecorder.dll ] || fail "no record_to_file.exe beside tsrecorder.dll"
[ -f example/record_two_devices.exe ] || fail "no record_two_devices.exe was built from the zip's examples/"

# ---- Under Wine, in a prefix of this test's own ----
# Copied from the build's bare prefix (wine-run boots it when missing) as
# wine-run copies its own.
prefix=$(cd "$work/.." && pwd)/wineprefix
unset WINEPREFIX SIMENCODER_SCENARIO WINE_RUN_BARE
make_prefix() {
  WINE_RUN_BARE=1 run "$wine_run" "$root/bin/tsrec.exe" --version || fail "the build's bare Wine prefix could not start"
  (
    flock 9
    rm -rf "$prefix" && clone_prefix "$build_dir/wineprefix-bare" "$prefix"
  ) 9>"$build_dir/wineprefix.lock" || fail "could not copy the build's bare Wine prefix"
}
[ -f "$prefix/system.reg" ] || make_prefix
export WINEDEBUG=-all LC_ALL=C.UTF-8
stop_server() { WINEPREFIX=$prefix wineserver -k </dev/null >/dev/null 2>&1 || true; }
trap stop_server EXIT
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
simulator=$(windows_path "$root/bin/simencoder.dll")

# A kept prefix may still hold the simulator of an earlier run: remove it
# (the same path), or start the prefix afresh when it came from elsewhere.
export WINEPREFIX=$prefix
run "$wine_run" regsvr32 /s /u "$simulator"
if ! run "$wine_run" consumer/consumer.exe no-sdk; then
  # A simulator registered from elsewhere (an older version's folder): start afresh.
  stop_server
  unset WINEPREFIX
  make_prefix
  export WINEPREFIX=$prefix
  run "$wine_run" consumer/consumer.exe no-sdk || fail "consumer.exe no-sdk failed"
fi
grep -q '^Error initializing StreamingDrivers' out.txt || fail "without the simulator, initRecorders() did not fail"

run "$wine_run" regsvr32 /s "$simulator" || fail "registering the unpacked simencoder.dll failed"
export SIMENCODER_SCENARIO="speed=fast;digest=$(windows_path "$work/digest.txt")"
run "$wine_run" consumer/consumer.exe device "$(windows_path "$work/digest.txt")" ||
  fail "consumer.exe did not record from the unpacked simulator"
grep -q '^consumer: all checks passed' out.txt || fail "the consumer's checks did not pass"
unset SIMENCODER_SCENARIO

run "$wine_run" example/record_to_file.exe example.ts 2 || fail "the zip's record_to_file.exe did not record"
[ -s example.ts ] || fail "the zip's record_to_file.exe wrote nothing"

run "$wine_run" "$root/bin/tsrec.exe" --version || fail "tsrec.exe --version failed"
grep -q "^tsrec $version" out.txt || fail "tsrec.exe --version does not say $version"
run "$wine_run" "$root/bin/tsrec.exe" info || fail "tsrec.exe info failed"
tr -d '\r' <out.txt | grep -q '^DisplayMode: 1080p25$' || fail "tsrec.exe info printed no device report"
run "$wine_run" regsvr32 /s /u "$simulator" || fail "unregistering the unpacked simencoder.dll failed"
echo "package: $name.zip unpacks to exactly its files; a project built against it and tsrec.exe record under Wine"
