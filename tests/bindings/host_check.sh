#!/usr/bin/env bash
# Compiles one binding with its language's own tools and runs its check on
# Linux: the record layout against the header, and every export through the
# binding against the host build of the library.
#   host_check.sh LANGUAGE PROBE LIBRARY WORK     LANGUAGE: csharp | java | python
set -uo pipefail
language=$1 probe=$2 library=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
bindings=$(cd "$here/../../bindings" && pwd)

fail() {
  echo "FAIL (bindings.$language): $*" >&2
  for f in out.txt err.txt; do [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}
need() { command -v "$1" >/dev/null || fail "$1 is not installed (scripts/install-deps installs $2)"; }

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
"$probe" >layout.txt || fail "layout_probe failed"

case "$language" in
  csharp)
    need mcs mono-mcs
    need mono mono-runtime
    # The binding on its own, as a user's project compiles it, then the check.
    mcs -warnaserror -target:library -out:TsRecorder.dll "$bindings/csharp/TsRecorder.cs" >out.txt 2>&1 ||
      fail "mcs could not compile bindings/csharp"
    mcs -warnaserror -out:check.exe "$bindings/csharp/TsRecorder.cs" "$here/csharp/BindingCheck.cs" >out.txt 2>&1 ||
      fail "mcs could not compile the check"
    # Mono finds "tsrecorder.dll" through this map.
    printf '<configuration>\n  <dllmap dll="tsrecorder.dll" target="%s"/>\n</configuration>\n' "$library" \
      >check.exe.config
    run=(mono check.exe layout.txt) ;;
  java)
    need javac default-jdk-headless
    jna=/usr/share/java/jna.jar
    [ -f "$jna" ] || fail "$jna is missing (scripts/install-deps installs libjna-java)"
    javac -Xlint:all -Werror -cp "$jna" -d classes "$bindings"/java/src/tsrecorder/*.java >out.txt 2>&1 ||
      fail "javac could not compile bindings/java"
    javac -Xlint:all -Werror -cp "$jna:classes" -d classes "$here/java/BindingCheck.java" >out.txt 2>&1 ||
      fail "javac could not compile the check"
    run=(java -cp "$jna:classes" "-Dtsrecorder.library=$library" BindingCheck layout.txt) ;;
  python)
    need python3 python3
    run=(python3 -X dev "$here/python/check.py" "$bindings/python" layout.txt "$library") ;;
  *) fail "unknown language" ;;
esac

"${run[@]}" >out.txt 2>err.txt || fail "the check failed"
# What the library printed: initRecorders() found no encoder, nothing else ran.
grep -q '^Error initializing StreamingDrivers$' out.txt || fail "initRecorders() did not run through the binding"
cat err.txt
