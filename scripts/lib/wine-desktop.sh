# shellcheck shell=bash
# The desktop of a Wine prefix, held open with its output on /dev/null while
# programs of scripts/wine-run are running. Sourced by scripts/wine-run.
#
# The first program that needs a window on a desktop that has none (a COM
# single-threaded apartment makes one) has Wine start explorer.exe /desktop,
# with that program's standard error as explorer's. Explorer lives until the
# desktop closes: a second after the last program on it has gone. While
# other programs of the prefix keep coming (ctest -j8), that can be the end
# of the whole run, and whoever reads the first program's output (ctest)
# waits for its end of file all that time.
#
# So a prefix gets a keeper, started by the first wine-run that finds none:
# it runs cmd.exe on the desktop, with its standard error on /dev/null,
# which has the desktop window made (and so explorer started with /dev/null)
# and then stays. No program starts before that, and while cmd.exe is on it
# the desktop cannot close, so no program ever starts explorer. The keeper
# ends cmd.exe once it finds none of wine-run's programs left (it looks
# every 10 seconds); then the desktop closes, and the server a minute later.
#
# Files beside the prefix (inside it a clone would share them by hard link):
#   PREFIX.desktop/lock           orders a program's registration and its
#                                 check for a keeper against a keeper's
#                                 decision to stop
#   PREFIX.desktop/keeper         locked by the running keeper
#   PREFIX.desktop/programs/PID   one per program, its start time in it

# process_start PID: the start time of process PID (in clock ticks since
# boot), which tells it apart from a later process with the same number.
process_start() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }  # the fields after the command's name, from the state on
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}

# keep_desktop PREFIX LAUNCH...: records this process (the program once
# wine-run execs it) as a program of PREFIX and makes sure a keeper runs,
# its desktop window made. Called with the prefix's wineserver running;
# LAUNCH is how Wine is started.
keep_desktop() {
  local dir=${1%/}.desktop self=${BASH_SOURCE[0]}
  shift
  mkdir -p "$dir/programs"
  (
    flock 8
    process_start $$ >"$dir/programs/$$"
    flock -n "$dir/keeper" true || exit 0  # a keeper is running
    # In a session of its own (no signal to this process group reaches it),
    # with nothing of ours open; it says "ready" once the desktop window is
    # there and then lets go of the pipe, which ends the wait here.
    setsid -f "$BASH" -c '. "$0"; desktop_keeper "$@"' "$self" "$dir" "$@" \
      </dev/null 2>/dev/null 8>&- 9>&- | { read -r _ || true; }
  ) 8>"$dir/lock" || true
}

# desktop_keeper DIR LAUNCH...: the keeper (see the top of this file).
desktop_keeper() {
  local dir=$1 line status fd
  shift
  export WINEDEBUG=-all
  # Nothing the caller had open stays open here (and in cmd and explorer
  # after it), nor its folder busy.
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
  done
  cd / || return 1
  exec 7>>"$dir/keeper"
  flock -n 7 || return 0
  # rundll32 (a window program, which cmd waits for) makes the desktop
  # window; "ready" follows; then cmd waits for a line that never comes.
  # Its standard input is a pipe of ours: if the keeper dies, cmd ends too.
  coproc pin {
    exec "$@" 'C:\windows\system32\cmd.exe' /c "rundll32 user32.dll,GetDesktopWindow& echo ready& set /p _=" \
      2>/dev/null 7>&-
  }
  while read -r -t 120 -u "${pin[0]}" line; do
    [ "${line%$'\r'}" = ready ] && break
  done
  if [ "${line%$'\r'}" != ready ]; then
    # shellcheck disable=SC2154 # pin_PID is set by coproc
    kill "$pin_PID" 2>/dev/null
    return 1
  fi
  echo ready
  exec >/dev/null
  while :; do
    status=0
    read -r -t 10 -u "${pin[0]}" line || status=$?
    [ "$status" -eq 0 ] && continue
    [ "$status" -gt 128 ] || break  # end of file: cmd is gone (wineserver -k)
    programs_left "$dir" || break
  done
  exec 7>&-
  # shellcheck disable=SC2154 # pin_PID is set by coproc
  kill "$pin_PID" 2>/dev/null
  return 0
}

# programs_left DIR: whether a program of wine-run is still running on the
# desktop; forgets those that are not. When none is, lets go of the keeper
# lock before DIR/lock: a wine-run that comes after starts a new keeper.
programs_left() {
  local dir=$1 entry pid alive=no
  exec 8>>"$dir/lock"
  flock 8
  for entry in "$dir/programs"/*; do
    [ -e "$entry" ] || continue
    pid=${entry##*/}
    if [ "$(process_start "$pid")" = "$(cat "$entry" 2>/dev/null)" ]; then
      alive=yes
    else
      rm -f "$entry"
    fi
  done
  [ "$alive" = yes ] || exec 7>&-
  exec 8>&-
  [ "$alive" = yes ]
}
