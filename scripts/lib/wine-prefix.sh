# The build's Wine prefixes: where they live and how one is copied. Sourced
# by scripts/wine-run and by the tests that make a prefix of their own from
# the build's bare one.

# find_build_dir FILE: the nearest parent of FILE's folder that holds
# CMakeCache.txt, the build folder the prefixes belong to.
find_build_dir() {
  local dir
  dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd) || return 1
  while [ "$dir" != "/" ]; do
    [ -f "$dir/CMakeCache.txt" ] && { echo "$dir"; return 0; }
    dir=$(dirname "$dir")
  done
  return 1
}

# clone_prefix FROM TO: copies the prefix FROM to TO, which must not exist,
# also while a wineserver of FROM is running and saving. The registry files
# are the only ones Wine rewrites; it saves one by writing a temporary
# regXXXXXXXX.tmp beside it and renaming that over it, but a registry file
# with more than one link it truncates and rewrites in place. So they are
# copied (before anything is linked, and never linked themselves): a copy
# then sees the old file or the new one, whole. Everything else is
# hard-linked. A copy that met a file the server was replacing at that
# moment, or that does not look whole, is made again.
clone_prefix() {
  local from=$1 to=$2 staging="$2.staging" attempt why
  for attempt in 1 2 3 4 5; do
    why=$(copy_prefix_once "$from" "$staging" 2>&1) && why=$(check_prefix_copy "$staging") && {
      mv "$staging" "$to" && return 0
      why="could not move $staging to $to"
    }
    rm -rf "$staging"
    sleep "0.$attempt"
  done
  echo "clone_prefix: could not copy the Wine prefix $from to $to (5 attempts): $why" >&2
  return 1
}

# copy_prefix_once FROM STAGING: one attempt of clone_prefix.
copy_prefix_once() {
  local from=$1 staging=$2 entry name
  rm -rf "$staging" && mkdir -p "$staging" || return 1
  for entry in "$from"/*.reg; do
    [ -e "$entry" ] || continue
    cp "$entry" "$staging/" || return 1
  done
  for entry in "$from"/* "$from"/.[!.]*; do
    [ -e "$entry" ] || continue
    name=${entry##*/}
    case $name in
      *.reg | reg*.tmp) continue ;;  # copied above, or a save in progress
      wineserver) continue ;;        # the clone finds a server directory of its own
    esac
    cp -al "$entry" "$staging/" || return 1
  done
}

# check_prefix_copy PREFIX: says what is wrong with a copied prefix, if anything.
check_prefix_copy() {
  local prefix=$1 reg
  for reg in system.reg user.reg userdef.reg; do
    [ -s "$prefix/$reg" ] || { echo "$reg is missing or empty"; return 1; }
    head -n 1 "$prefix/$reg" | grep -q '^WINE REGISTRY Version 2$' || { echo "$reg is not a Wine registry file"; return 1; }
  done
  grep -q '^#arch=win64$' "$prefix/system.reg" || { echo "system.reg is not of a 64-bit prefix (no #arch=win64)"; return 1; }
  [ -d "$prefix/drive_c" ] && [ -d "$prefix/dosdevices" ] || { echo "drive_c or dosdevices is missing"; return 1; }
}
