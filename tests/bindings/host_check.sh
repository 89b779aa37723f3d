#!/usr/bin/env bash
# Compiles one binding with its language's own tools and runs its checks on
# Linux: the record layout against the header and every export through the
# binding against the host build of the library (LIBRARY, no encoder); then
# recordings through the binding from the library with the simulated encoder
# inside (SIMULATED): start/stop cycles with every byte compared with the
# simulator's digest, a settings round trip, and device events.
#   host_check.sh LANGUAGE PROBE LIBRARY SIMULATED WORK
#   LANGUAGE: csharp | java | python | guide
# "guide": the examples in docs/bindings.md compile against the modules.
set -uo pipefail
language=$1 probe=$2 library=$3 simulated=$4 work=$5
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
    mcs -warnaserror -out:record.exe "$bindings/csharp/TsRecorder.cs" "$here/csharp/RecordCheck.cs" >out.txt 2>&1 ||
      fail "mcs could not compile the recording check"
    printf '<configuration>\n  <dllmap dll="tsrecorder.dll" target="%s"/>\n</configuration>\n' "$simulated" \
      >record.exe.config
    run=(mono check.exe layout.txt)
    record=(mono record.exe)
    ending=(callback-stop stop-while-starting removed other-removed small-batches rules)
    devices_cases=(both one-leaves) ;;
  java)
    need javac default-jdk-headless
    jna=/usr/share/java/jna.jar
    [ -f "$jna" ] || fail "$jna is missing (scripts/install-deps installs libjna-java)"
    javac -Xlint:all -Werror -cp "$jna" -d classes "$bindings"/java/src/tsrecorder/*.java >out.txt 2>&1 ||
      fail "javac could not compile bindings/java"
    javac -Xlint:all -Werror -cp "$jna:classes" -d classes "$here/java/BindingCheck.java" >out.txt 2>&1 ||
      fail "javac could not compile the check"
    javac -Xlint:all -Werror -cp "$jna:classes" -d classes "$here/java/RecordCheck.java" >out.txt 2>&1 ||
      fail "javac could not compile the recording check"
    run=(java -cp "$jna:classes" "-Dtsrecorder.library=$library" BindingCheck layout.txt)
    record=(java -cp "$jna:classes" "-Dtsrecorder.library=$simulated" RecordCheck)
    ending=(callback-stop removed other-removed small-batches rules)
    devices_cases=(both one-leaves)
    java -cp "$jna:classes" -Dtsrecorder.library=/nonexistent/tsrecorder.dll BindingCheck missing >out.txt 2>err.txt ||
      fail "a library that cannot be loaded is not reported clearly"
    # Where the module finds the DLL: TSRECORDER_DLL, beside its jar, the
    # release zip's bin/ (the jar in bindings/java/), else JNA's search.
    mkdir -p rel/bin rel/bindings/java && ln -sf "$library" rel/bin/tsrecorder.dll
    jar cf rel/bindings/java/tsrecorder.jar -C classes tsrecorder || fail "jar could not pack the module"
    for scene in "env $library" "release $PWD/rel/bin/tsrecorder.dll" "search tsrecorder"; do
      read -r how want <<<"$scene"
      case $how in
        env) TSRECORDER_DLL=$library java -cp "$jna:rel/bindings/java/tsrecorder.jar:classes" BindingCheck found "$want" ;;
        release) java -cp "$jna:rel/bindings/java/tsrecorder.jar:classes" BindingCheck found "$want" ;;
        search) java -cp "$jna:classes" BindingCheck found "$want" ;;
      esac >out.txt 2>err.txt || fail "the module did not find the DLL by $how"
    done ;;
  python)
    need python3 python3
    run=(python3 -X dev "$here/python/check.py" "$bindings/python" layout.txt "$library")
    # The events run loads the library by its default name, as on Windows.
    mkdir -p default && ln -sf "$simulated" default/tsrecorder.dll
    record=(python3 -X dev "$here/python/record.py" "$bindings/python" "$simulated")
    ending=(callback-stop stop-while-starting removed other-removed rules)
    devices_cases=(both one-leaves)
    events=(env "LD_LIBRARY_PATH=$work/default" python3 -X dev "$here/python/record.py" "$bindings/python" default) ;;
  guide)
    need mcs mono-mcs
    need javac default-jdk-headless
    need python3 python3
    need node nodejs
    # Each fenced example of a language, in the file that language wants.
    awk -v dir="$work" '
      /^```(csharp|java|python|js)$/ { lang = substr($0, 4); n[lang]++; file = dir "/" lang n[lang]; next }
      /^```$/ { file = ""; next }
      file != "" { print > file }' "$here/../../docs/bindings.md"
    for lang in csharp java python js; do
      [ -f "${lang}1" ] || fail "docs/bindings.md has no $lang example"
    done
    # The guide's table of frame-rate codes says what the header says.
    while read -r kind name value; do
      [ "$kind" = framerate ] || continue
      grep -qF "| \`TSRECORDER_FRAMERATE_$name\` $(printf '0x%08X' "$value") |" "$here/../../docs/bindings.md" ||
        fail "docs/bindings.md's frame-rate table does not give TSRECORDER_FRAMERATE_$name as $(printf '0x%08X' "$value")"
    done <layout.txt
    mcs -warnaserror -target:library -out:guide.dll "$bindings/csharp/TsRecorder.cs" csharp* >out.txt 2>&1 ||
      fail "a C# example of docs/bindings.md does not compile"
    jna=/usr/share/java/jna.jar
    mkdir -p java-src && for f in java[0-9]*; do cp "$f" "java-src/$(grep -m1 -oP 'public (final )?class \K\w+' "$f").java"; done
    javac -Xlint:all -Werror -cp "$jna" -d classes "$bindings"/java/src/tsrecorder/*.java java-src/*.java >out.txt 2>&1 ||
      fail "a Java example of docs/bindings.md does not compile"
    for f in python[0-9]*; do
      python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read(), sys.argv[1])' "$f" >out.txt 2>&1 ||
        fail "the Python example $f of docs/bindings.md does not parse"
    done
    for f in js[0-9]*; do
      node --check "$f" >out.txt 2>&1 || fail "the Node.js example $f of docs/bindings.md does not parse"
    done
    # The C# example records for real, on Mono, and must leave by itself
    # (Mono waits at exit for the SDK's threads unless TsRecorder.Exit ends it).
    mcs -warnaserror -out:guide-record.exe "$bindings/csharp/TsRecorder.cs" csharp1 >out.txt 2>&1 ||
      fail "the first C# example of docs/bindings.md does not compile as a program"
    printf '<configuration>\n  <dllmap dll="tsrecorder.dll" target="%s"/>\n</configuration>\n' "$simulated" \
      >guide-record.exe.config
    SIMENCODER_SCENARIO="digest=$work/guide-digest.txt" timeout 60 mono guide-record.exe >out.txt 2>err.txt ||
      fail "the C# example of docs/bindings.md did not record and exit (exit $?; 124: it hung)"
    sent=$(sed -n 's/^bytes=\([0-9]*\) .*/\1/p' guide-digest.txt)
    [ -n "$sent" ] && [ "$sent" -gt 0 ] && [ "$(stat -c %s capture.ts)" = "$sent" ] ||
      fail "the C# example wrote $(stat -c %s capture.ts 2>/dev/null) bytes of the ${sent:-no} bytes sent"
    echo "guide: the examples of docs/bindings.md compile; the C# one recorded $sent bytes and exited" >err.txt
    cat err.txt
    exit 0 ;;
  *) fail "unknown language" ;;
esac

unset SIMENCODER_SCENARIO
"${run[@]}" >out.txt 2>err.txt || fail "the check failed"
# What the library printed: initRecorders() found no encoder, nothing else ran.
grep -q '^Error initializing StreamingDrivers$' out.txt || fail "initRecorders() did not run through the binding"
cat err.txt

# The recordings; a hang (a deadlock in the binding) ends after a minute.
SIMENCODER_SCENARIO="speed=fast;digest=$work/digest.txt" timeout 60 "${record[@]}" record "$work/digest.txt" \
  >out.txt 2>err.txt || fail "recording through the binding failed (exit $?; 124: it hung)"
cat err.txt
[ -n "${events+x}" ] || events=("${record[@]}")
SIMENCODER_SCENARIO="names=Encoder Two;modechange=0.2;modecode=enco;remove=0.5" timeout 60 "${events[@]}" events \
  >out.txt 2>err.txt || fail "device events through the binding failed (exit $?; 124: it hung)"
cat err.txt
# The shapes applications use: the Recording (closing, a bounded queue,
# checked settings), and a reconnect loop in one thread while another
# captures, which the module keeps from overlapping.
SIMENCODER_SCENARIO="speed=fast;digest=$work/digest-recording.txt" timeout 60 "${record[@]}" recording \
  "$work/digest-recording.txt" >out.txt 2>err.txt || fail "the Recording through the binding failed (exit $?; 124: it hung)"
cat err.txt
SIMENCODER_SCENARIO="speed=fast" timeout 60 "${record[@]}" reconnect \
  >out.txt 2>err.txt || fail "a reconnect loop beside a capturing thread failed (exit $?; 124: it hung)"
cat err.txt
# How a Recording ends, each case with the scenario it needs: a stop from
# inside a callback, a stop while start() waits for a device that never comes,
# its own device leaving, another device leaving, and the rules around it.
declare -A scenario=(
  [callback-stop]="speed=fast;modechange=1.5;modecode=enco"
  [stop-while-starting]="devices=0"
  [removed]="remove=1.5"
  [other-removed]="devices=2;remove=1.5;removedevice=2"
  [small-batches]=""
  [rules]="speed=fast"
)
for case in "${ending[@]}"; do
  rm -f "$work/digest-$case.txt"
  SIMENCODER_SCENARIO="${scenario[$case]};digest=$work/digest-$case.txt" timeout 60 "${record[@]}" ending "$case" \
    "$work/digest-$case.txt" >out.txt 2>err.txt || fail "the Recording's case $case failed (exit $?; 124: it hung)"
  cat err.txt
done

# Devices as objects: two twins recorded at once, each with its own stream
# (the second plays a test stream where ffmpeg made them) and digest; then the
# second twin leaving while both record.
if [ -n "${devices_cases+x}" ]; then
  second_stream=
  [ -f "${TSR_TEST_STREAMS:-}/periodic-tables.ts" ] && second_stream="file@2=$TSR_TEST_STREAMS/periodic-tables.ts;"
  declare -A device_scenario=(
    [both]="speed=fast;names=Cam,Cam;${second_stream}digest@1=$work/device1.txt;digest@2=$work/device2.txt"
    [one-leaves]="names=Cam,Cam;remove@2=1.5"
  )
  for case in "${devices_cases[@]}"; do
    rm -f "$work"/device[12].txt
    SIMENCODER_SCENARIO="${device_scenario[$case]}" timeout 60 "${record[@]}" devices "$case" "$work/device" \
      >out.txt 2>err.txt || fail "the devices case $case failed (exit $?; 124: it hung)"
    cat err.txt
  done
fi
