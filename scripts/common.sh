# Shared by scripts/run, scripts/test and scripts/bench. Sourced, not run.
set -euo pipefail
KV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KV_TOOLS="$KV_ROOT/.tools"
KV_JOBS="${KV_JOBS:-2}"
LIVEKIT_VERSION="v1.13.5"

kv_log() { printf '==> %s\n' "$*" >&2; }

kv_sudo() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# Debian packages listed in scripts/packages.txt that are not installed yet.
kv_missing_packages() {
  local pkgs p
  pkgs=$(grep -v '^#' "$KV_ROOT/scripts/packages.txt" | tr ' ' '\n' | grep -v '^$')
  for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

kv_install_packages() {
  local missing
  missing=$(kv_missing_packages | tr '\n' ' ')
  if [ -n "${missing// /}" ]; then
    kv_log "installing Debian packages: $missing"
    kv_sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive kv_sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
  fi
}

# LiveKit server, built from the Go module proxy at a fixed tag; reused when present.
kv_install_livekit() {
  local bin="$KV_TOOLS/bin/livekit-server"
  if [ ! -x "$bin" ]; then
    command -v go >/dev/null || { kv_log "Go is needed to build livekit-server"; return 1; }
    kv_log "building livekit-server $LIVEKIT_VERSION (one time, a few minutes)"
    mkdir -p "$KV_TOOLS/bin"
    GOBIN="$KV_TOOLS/bin" GOFLAGS=-mod=mod go install "github.com/livekit/livekit-server/cmd/server@$LIVEKIT_VERSION"
    mv "$KV_TOOLS/bin/server" "$bin"
  fi
}

# Node test peer on the official LiveKit SDK; reused when present.
kv_install_node_peer() {
  local dir="$KV_ROOT/tools/peer"
  [ -f "$dir/package.json" ] || return 0
  if [ ! -d "$dir/node_modules/@livekit/rtc-node" ] || [ "$dir/package.json" -nt "$dir/node_modules/.kv-stamp" ]; then
    kv_log "installing the Node test peer"
    (cd "$dir" && npm install --no-audit --no-fund --loglevel=error && touch node_modules/.kv-stamp)
  fi
}

# Web test peer (LiveKit's web client in Debian's chromium); reused when present.
kv_install_web_peer() {
  local dir="$KV_ROOT/tools/webpeer"
  [ -f "$dir/package.json" ] || return 0
  if [ ! -d "$dir/node_modules/livekit-client" ] || [ "$dir/package.json" -nt "$dir/node_modules/.kv-stamp" ]; then
    kv_log "installing the web test peer"
    (cd "$dir" && npm install --no-audit --no-fund --loglevel=error && touch node_modules/.kv-stamp)
  fi
}

# kv_build DIR [cmake -D options...]: configure once, then build incrementally.
kv_build() {
  local dir="$1"; shift
  local launcher=()
  # ccache keyed on paths relative to the checkout, so worktrees and fresh clones share objects.
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$KV_ROOT" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$KV_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
  elif [ $# -gt 0 ]; then
    cmake "$dir" "$@" >/dev/null
  fi
  # Ninja's AUTOMOC bookkeeping misses headers that arrive with a pull (new Q_OBJECT classes then
  # fail to link); dropping the stamps makes moc look again, cheaply.
  find "$dir" -path '*_autogen/timestamp' -delete 2>/dev/null || true
  # One build at a time on this machine, whoever starts it.
  flock /tmp/kessmar-build.lock cmake --build "$dir" -j"$KV_JOBS"
}

KV_LOCAL_CONFIG=(
  -DKV_API_BASE_URL=http://127.0.0.1:8787
  -DKV_PUBLIC_SITE=http://127.0.0.1:8787
  -DKV_LIVEKIT_URL=ws://127.0.0.1:7880
)
