# hls.js and puppeteer-core for the HLS browser test: pinned with every
# dependency and its sha512 in tests/e2e/hls_browser/package-lock.json, and
# fetched by `npm ci`, which checks each tarball against the lock before it
# unpacks it; --ignore-scripts: no package's script runs. Sourced by
# scripts/install-deps and by the test.

browser_runtime_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/hls_browser" && pwd)

# Prints the cache folder for the pinned versions (it may not exist yet).
browser_runtime_dir() {
  local cache=${TSRECORDER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tsrecorder}
  local key
  key=$(cat "$browser_runtime_source/package.json" "$browser_runtime_source/package-lock.json" | sha256sum | cut -c1-16)
  echo "$cache/browser-runtime-$key"
}

# Fetches the pinned packages unless they are already there.
browser_runtime_fetch() {
  local dir
  dir=$(browser_runtime_dir)
  [ -f "$dir/.complete" ] && return 0
  mkdir -p "$(dirname "$dir")"
  (
    flock 9
    [ -f "$dir/.complete" ] && exit 0
    local staging="$dir.staging"
    rm -rf "$staging"
    mkdir -p "$staging"
    cp "$browser_runtime_source/package.json" "$browser_runtime_source/package-lock.json" "$staging/"
    echo "fetching hls.js and puppeteer-core for the HLS browser test into $dir"
    if ! (cd "$staging" && npm ci --ignore-scripts --no-audit --no-fund --silent) >"$staging.log" 2>&1; then
      echo "install-deps: npm ci of tests/e2e/hls_browser failed (a package not matching its pin fails here):" >&2
      tail -n 20 "$staging.log" >&2
      rm -rf "$staging"
      exit 1
    fi
    rm -f "$staging.log"
    rm -rf "$dir"
    mv "$staging" "$dir"
    touch "$dir/.complete"
  ) 9>"$dir.lock"
}
