#!/usr/bin/env bash
# Builds Lintaro for Windows (scripts/build-windows.sh) and tests it under Wine, on this
# machine: the tests built for Windows, then the packed program itself.
#
# Everything runs in a fresh Wine prefix in a temporary folder, with its own X server
# (Xvfb). Serial ports are COM8 and COM9 of that prefix, mapped to the two ends of a
# pseudo-terminal pair that socat joins; TCP stays on 127.0.0.1. The packed program's
# screenshot is kept as build-windows/lintaro-windows.png.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LINTARO_WINDOWS_BUILD:-$root/build-windows}"
export LINTARO_WINDOWS_BUILD="$build"
zip="$("$root/scripts/build-windows.sh" | tail -n1)"
qt_prefix="$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=\(.*\)\/lib\/cmake\/Qt6\/qt.toolchain.cmake$/\1/p' "$build/CMakeCache.txt")"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# The longest one test program may run, in seconds.
test_timeout=300

work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}" $(cat "$work/pair.pid" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

log() { echo "test-windows: $*" >&2; }
# A Unix path as Wine's Z: drive shows it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono and no Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

log "preparing a fresh Wine prefix"
"$wine" wineboot --init > "$work/wineboot.log" 2>&1

# The two ends of a serial line: socat joins two pseudo-terminals, and the prefix maps
# COM9 (the link) and COM8 (its peer) to them.
start_pair() {
  socat pty,raw,echo=0,link="$work/link" pty,raw,echo=0,link="$work/peer" 2>> "$work/socat.log" &
  echo $! > "$work/pair.pid"
  for _ in $(seq 100); do [ -e "$work/link" ] && [ -e "$work/peer" ] && return 0; sleep 0.1; done
  log "socat made no pseudo-terminal pair"; return 1
}
start_pair
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM9 /t REG_SZ /d "$work/link" /f > /dev/null
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM8 /t REG_SZ /d "$work/peer" /f > /dev/null
# The ports are made when the prefix starts.
"$wineserver" -w

# The test takes the pair away by creating "lose" in the signal folder, and brings it
# back with "restore".
signals="$work/signals"
mkdir -p "$signals"
watch_signals() {
  local deadline=$((SECONDS + test_timeout))
  while [ $SECONDS -lt $deadline ] && [ ! -e "$signals/lose" ]; do sleep 0.1; done
  [ -e "$signals/lose" ] || return 0
  kill "$(cat "$work/pair.pid")"
  for _ in $(seq 100); do [ -e "$work/link" ] || break; sleep 0.1; done
  while [ $SECONDS -lt $deadline ] && [ ! -e "$signals/restore" ]; do sleep 0.1; done
  [ -e "$signals/restore" ] && start_pair
  return 0
}

dll_path="$(winpath "$qt_prefix/bin");$(winpath "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")");$(winpath /usr/x86_64-w64-mingw32/lib)"
export WINEPATH="$dll_path"
export QT_PLUGIN_PATH="$(winpath "$qt_prefix/plugins")"
export QT_QPA_PLATFORM=windows
export LINTARO_TEST_LINK_PORT=COM9 LINTARO_TEST_PEER_PORT=COM8
export LINTARO_TEST_SIGNAL_DIR="$(winpath "$signals")"
export LINTARO_TEST_SCRATCH_REGISTRY=1

failed=0
for test in tst_frame tst_receive_model tst_link_win tst_settings_win; do
  watch_signals & watcher=$!
  start=$SECONDS
  if timeout "$test_timeout" "$wine" "$build/tests/$test.exe" -o "$(winpath "$work/$test.txt"),txt" > "$work/$test.out" 2>&1; then
    log "$test passed in $((SECONDS - start)) s"
  else
    log "$test FAILED"; failed=1
  fi
  kill "$watcher" 2>/dev/null || true; wait "$watcher" 2>/dev/null || true
  grep -E '^(FAIL|XPASS|QFATAL|QWARN|SKIP)|^   Loc:|^Totals' "$work/$test.txt" >&2 || cat "$work/$test.out" >&2
done

# The packed program, unpacked on its own, opened on COM9 with its settings, receiving
# from the peer end.
log "starting the packed program"
mkdir -p "$work/app"
(cd "$work/app" && unzip -q "$zip")
app="$(echo "$work"/app/lintaro-*/lintaro.exe)"
"$wine" reg add 'HKCU\Software\Quandel\Lintaro' /v ComPortName /t REG_SZ /d COM9 /f > /dev/null
"$wine" reg add 'HKCU\Software\Quandel\Lintaro' /v TYPE /t REG_DWORD /d 0 /f > /dev/null
"$wineserver" -w
WINEPATH= QT_PLUGIN_PATH= "$wine" "$app" > "$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
window=""
for _ in $(seq 300); do
  window="$(xdotool search --name '^Lintaro' 2>/dev/null | head -n1)" && [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  log "the packed program showed no window"; cat "$work/app.log" >&2; exit 1
fi
# Enter in the port box presses Open; the open shows as a Wine process holding the
# device (socat holds its own end, so it does not count).
device="$(readlink -f "$work/link")"
holds_device() {
  local fd
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$device" ] || continue
    [ "$(cat "${fd%/fd/*}/comm" 2>/dev/null)" = socat ] || return 0
  done
  return 1
}
for _ in 1 2 3; do
  xdotool windowactivate --sync "$window" > /dev/null 2>&1 || true
  xdotool key --window "$window" Return
  for _ in $(seq 100); do holds_device && break; sleep 0.1; done
  holds_device && break
done
if ! holds_device; then
  log "the packed program did not open COM9"; cat "$work/app.log" >&2; exit 1
fi
printf 'Lintaro on Windows\r\n\x01A40\x0D\x00\x07\xff' > "$work/peer"
# The views paint within a frame of what arrives; a second is ample on a loaded machine.
sleep 1
import -window "$window" "$build/lintaro-windows.png"
kill "$app_pid" 2>/dev/null || true
log "screenshot: $build/lintaro-windows.png"

exit $failed
