#!/usr/bin/env bash
# Installs the app's .deb with apt-get, checks what the installation gives the desktop, starts
# the installed app under Xvfb through its link scheme with the checkout hidden, then removes
# the package and checks that none of its files or registrations are left.
# Needs root (apt-get, a private mount namespace). Run through scripts/package --check.
set -euo pipefail
deb="$(realpath "$1")"
checkout="$(cd "$(dirname "$0")/../.." && pwd)"
shot="$(dirname "$deb")/installed-app.png"
pkg=$(dpkg-deb --field "$deb" Package)
scheme=kessmar-vergaderen
work=$(mktemp -d /tmp/kv-install-check.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
failures=0
check() { # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# A user of our own: no per-user entries, no session bus (the app then keeps its settings in a
# private file), the system's data directories only.
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
user_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
  XDG_DATA_DIRS=/usr/local/share:/usr/share LANG=C.UTF-8)

echo "== install $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
mapfile -t files < <(dpkg -L "$pkg" | while read -r f; do [ -f "$f" ] && echo "$f"; done)
printf '   %s\n' "${files[@]}"
entry=$(printf '%s\n' "${files[@]}" | grep '^/usr/share/applications/.*\.desktop$')
entry_id=$(basename "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")

check "binary on PATH" [ "$("${user_env[@]}" sh -c 'command -v kessmar-vergaderen')" = /usr/bin/kessmar-vergaderen ]
check "every linked library found" sh -c '! ldd /usr/bin/kessmar-vergaderen | grep -q "not found"'
# Our own shared libraries and the media module live in one private folder; the run paths name
# only that folder (relative to the file), nothing of the build.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
private=$(printf '%s\n' "${files[@]}" | sed -n 's|/kessmar-vergaderen-media\.so$||p')
check "media module installed in a private folder" [ "$private" = "/usr/lib/$multiarch/kessmar-vergaderen" ]
for lib in core services platform; do
  check "lib kv_$lib installed beside the module" [ -f "$private/libkv_$lib.so" ]
done
runpath() { readelf -d "$1" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p'; }
check "app's run path is the private folder" [ "$(runpath /usr/bin/kessmar-vergaderen)" = '$ORIGIN/../lib/'"$multiarch"/kessmar-vergaderen ]
for lib in core services platform; do
  resolved=$(ldd /usr/bin/kessmar-vergaderen | sed -n "s/.*libkv_$lib\.so => \([^ ]*\).*/\1/p")
  check "app finds kv_$lib in the private folder ($resolved)" [ "$(realpath -q "$resolved")" = "$private/libkv_$lib.so" ]
done
for f in "$private"/*.so; do
  check "every library of $(basename "$f") found" sh -c "! ldd '$f' | grep -q 'not found'"
  check "$(basename "$f") looks only beside itself" [ "$(runpath "$f")" = '$ORIGIN' ]
done
check "metainfo installed" [ -f /usr/share/metainfo/nl.kessmar.vergaderen.metainfo.xml ]
check "scalable icon installed" [ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]
for size in 16 24 32 48 64 128 256 512; do
  check "${size}px icon installed" [ -f "/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png" ]
done
check "installed desktop entry valid" desktop-file-validate "$entry"
mkdir -p "$work/tree" && dpkg-deb -x "$deb" "$work/tree"
check "package tree valid for AppStream (metainfo, entry, icon)" appstreamcli validate-tree --no-net "$work/tree"
check "no backend or test tools in the package" sh -c "! dpkg -L $pkg | grep -Eq 'backend|peer|tst_|bench'"
handler=$("${user_env[@]}" xdg-mime query default "x-scheme-handler/$scheme")
check "xdg-mime names our entry for $scheme: links ($handler)" [ "$handler" = "$entry_id" ]

echo "== the installed app under Xvfb, started by xdg-open, with $checkout hidden"
"${user_env[@]}" Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(cat "$work/display")"
# A private mount namespace in which the checkout (source and build folders) is an empty folder.
unshare --mount --propagation private sh -c 'mount -t tmpfs none "$1" && shift && exec "$@"' sh "$checkout" \
  "${user_env[@]}" DISPLAY="$display" xdg-open "$scheme://meet?code=PAKKET-1" >"$work/app.log" 2>&1 &
pids+=($!)
wid=$(DISPLAY="$display" timeout 60 xdotool search --sync --onlyvisible --class "$wm_class" 2>/dev/null | head -1 || true)
check "a window of class $wm_class appears" [ -n "$wid" ]
if [ -n "$wid" ]; then
  app_pid=$(DISPLAY="$display" xdotool getwindowpid "$wid")
  pids+=("$app_pid")
  check "window class is the entry's StartupWMClass" \
    sh -c "DISPLAY=$display xprop -id $wid WM_CLASS | grep -q '\"$wm_class\"\$'"
  # The icon is set once the first frame is out: wait for it a moment.
  for _ in $(seq 50); do
    sizes=$(DISPLAY="$display" xprop -id "$wid" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ' || true)
    [ -n "$sizes" ] && break
    sleep 0.1
  done
  echo "   window icon sizes: $sizes"
  check "window carries the app's icon" sh -c "echo '$sizes' | grep -q 'Icon (48 x 48)'"
  sleep 4 # the first frames of the QML
  check "app still running" kill -0 "$app_pid"
  check "app opened its media module after the first frame" grep -q "$private/kessmar-vergaderen-media.so" "/proc/$app_pid/maps"
  DISPLAY="$display" import -window root "$shot"
  echo "   screenshot: $shot"
  kill "$app_pid"
fi
echo "   app output:"; sed 's/^/     /' "$work/app.log"

echo "== remove"
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq "$pkg" >/dev/null
check "binary gone from PATH" sh -c '! command -v kessmar-vergaderen'
left=0; for f in "${files[@]}"; do [ -e "$f" ] && { echo "   left: $f"; left=1; }; done
check "every installed file removed" [ "$left" = 0 ]
check "$scheme: links have no handler" [ -z "$("${user_env[@]}" xdg-mime query default "x-scheme-handler/$scheme")" ]
check "desktop database forgot the entry" sh -c "! grep -qs '$entry_id' /usr/share/applications/mimeinfo.cache"

echo "== $failures failed"
[ "$failures" = 0 ]
