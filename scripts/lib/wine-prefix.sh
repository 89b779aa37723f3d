# The build's Wine prefixes: where they live and how one is copied. Sourced
# by scripts/wine-run and by the tests that make a prefix of their own from
# the build's bare one.

# find_build_dir FILE: the nearest parent of FILE's folder that holds
# CMakeCache.txt, the build folder the prefixes belong to.
find_build_dir() {
  local dir
  dir=$(cd "$(dirname "$1")" && pwd) || return 1
  while [ "$dir" != "/" ]; do
    [ -f "$dir/CMakeCache.txt" ] && { echo "$dir"; return 0; }
    dir=$(dirname "$dir")
  done
  return 1
}

# clone_prefix FROM TO: copies the prefix FROM to TO, which must not exist:
# files hard-linked, registry files copied, since those are the only ones
# Wine rewrites (by replacing them, never in place). Run it holding the build's
# wineprefix.lock, as wine-run does while it boots the bare prefix.
clone_prefix() {
  local from=$1 to=$2 staging="$2.staging" reg
  rm -rf "$staging" || return 1
  cp -al "$from" "$staging" || return 1
  for reg in "$from"/*.reg; do cp --remove-destination "$reg" "$staging/" || return 1; done
  rm -f "$staging/wineserver"  # the clone finds a server directory of its own
  mv "$staging" "$to"
}
