#!/usr/bin/env bash
# Builds Lintaro for Windows (scripts/build-windows.sh) and tests it under Wine, on this
# machine: the tests built for Windows, then the packed program itself.
#
# Everything runs in a fresh Wine prefix in a temporary folder, with its own X server
# (Xvfb). The serial port is COM9 of that prefix, mapped to a pseudo-terminal that socat
# bridges to a TCP port on 127.0.0.1 for the tests' peer; TCP stays on 127.0.0.1. The
# packed program's screenshot is kept as build-windows/lintaro-windows.png.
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
  touch "$work/stop"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  kill "$(cat "$work/bridge.pid" 2>/dev/null)" 2>/dev/null || true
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
# The faces a Windows system has and the program names, by the installed faces that
# stand in for them (Liberation has the same metrics as Windows' core fonts).
for face in "Courier New=Liberation Mono" "Arial=Liberation Sans" "Times New Roman=Liberation Serif" \
            "MS Shell Dlg=Liberation Sans" "MS Shell Dlg 2=Liberation Sans" \
            "SimSun=AR PL UMing CN" "MingLiU=AR PL UMing TW"; do
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${face%%=*}" /t REG_SZ /d "${face#*=}" /f > /dev/null
done

# The serial line: COM9 of the prefix is mapped to a pseudo-terminal that socat makes and
# bridges to a TCP port on 127.0.0.1, where the tests' peer connects. Its far end thus
# runs outside the Wine process under test. socat ends, taking the pseudo-terminal with
# it, when the peer's connection closes; the bridge then starts again at once, unless
# the signal folder holds "lose" and not yet "restore": so a test takes the device away
# and brings it back.
# A port nothing listens on, by the kernel's table of TCP sockets.
while :; do
  peer_port=$((30000 + RANDOM % 20000))
  grep -qi ":$(printf '%04X' "$peer_port") " /proc/net/tcp || break
done
signals="$work/signals"
mkdir -p "$signals"
serve_bridge() {
  while [ ! -e "$work/stop" ]; do
    if [ -e "$signals/lose" ] && [ ! -e "$signals/restore" ]; then sleep 0.1; continue; fi
    socat pty,raw,echo=0,link="$work/link" \
      tcp-listen:"$peer_port",bind=127.0.0.1,reuseaddr 2>> "$work/socat.log" &
    echo $! > "$work/bridge.pid"
    wait $! || sleep 0.1
  done
}
serve_bridge &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/link" ] && break; sleep 0.1; done
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM9 /t REG_SZ /d "$work/link" /f > /dev/null
# The ports are made when the prefix starts.
"$wineserver" -w

dll_path="$(winpath "$qt_prefix/bin");$(winpath "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")");$(winpath /usr/x86_64-w64-mingw32/lib)"
export WINEPATH="$dll_path"
export QT_PLUGIN_PATH="$(winpath "$qt_prefix/plugins")"
export QT_QPA_PLATFORM=windows
export LINTARO_TEST_LINK_PORT=COM9 LINTARO_TEST_PEER_PORT="$peer_port"
export LINTARO_TEST_SIGNAL_DIR="$(winpath "$signals")"
export LINTARO_TEST_SCRATCH_REGISTRY=1

# Each test's log stays in the build folder.
logs="$build/windows-test-logs"
rm -rf "$logs"
mkdir -p "$logs"
failed=0
# A test named with @LOCALE runs again in that locale: Wine takes the system's code page
# from it (Chinese: 936). tst_receive_model is not among them: it holds the receive views
# to the renderer they replaced, whose text rows break at the glyphs' real advances, and
# Windows draws the control pictures from a face wider than a cell (the views place
# each at its cell). tst_window_win holds the window's views to the model instead.
for entry in tst_frame tst_frame@zh_CN.UTF-8 tst_receive tst_capture \
             tst_link_win tst_settings_win tst_window_win; do
  test="${entry%@*}"
  locale="${LANG:-C.UTF-8}"
  [ "$entry" = "$test" ] || locale="${entry#*@}"
  name="${entry//@/-}"
  rm -f "$signals"/*
  start=$SECONDS
  if LANG="$locale" LC_ALL="$locale" timeout "$test_timeout" "$wine" "$build/$test.exe" \
       -o "$(winpath "$logs/$name.txt"),txt" > "$logs/$name.out" 2>&1; then
    log "$name passed in $((SECONDS - start)) s"
  else
    log "$name FAILED"; failed=1
  fi
  grep -a -E '^(FAIL|XPASS|QFATAL|QWARN|SKIP)|^   Loc:|^Totals|drained' "$logs/$name.txt" >&2 || cat "$logs/$name.out" >&2
done
rm -f "$signals"/*

# Opens file descriptor $1 on the bridge, which starts again within a second of its last
# peer's leaving.
connect_peer() {
  local _
  for _ in $(seq 100); do
    # Listening, by the kernel's table (a trial connection would end the bridge).
    if grep -qi "^ *[0-9]*: 0100007F:$(printf '%04X' "$peer_port") 00000000:0000 0A" /proc/net/tcp; then
      eval "exec $1<> /dev/tcp/127.0.0.1/$peer_port"
      return 0
    fi
    sleep 0.1
  done
  log "the bridge to COM9 does not answer"
  return 1
}

# For the figures above: a plain Linux reader of the same pseudo-terminal, fed through
# the same bridge, in the same run.
reference_drain() {
  local bytes=$((4096 * 1024)) begin end
  connect_peer 5 || return 0
  timeout 60 head -c "$bytes" "$work/link" > /dev/null &
  local reader=$!
  sleep 0.2
  begin=$(date +%s%N)
  head -c "$bytes" /dev/urandom >&5
  wait "$reader" || { log "the plain reader timed out"; exec 5>&-; return 0; }
  end=$(date +%s%N)
  exec 5>&-
  log "plain Linux reader drained the same bridge at $((bytes * 1000000000 / 1024 / (end - begin))) KiB/s"
}
reference_drain

# The window draining a 4 MiB flood through the same bridge: the Windows build under Wine,
# and the Linux build (when scripts/test.sh has made it) on the same X server.
log "window drain under Wine: $(timeout 300 "$wine" "$build/flood_drain.exe" COM9 "$peer_port" 2>> "$logs/flood_drain.err" | tr -d '\r' | tail -n1)"
linux_build="$root/build"
if [ -f "$linux_build/CMakeCache.txt" ] && cmake --build "$linux_build" --target flood_drain > /dev/null 2>&1; then
  log "window drain on Linux: $(QT_QPA_PLATFORM=xcb timeout 300 "$linux_build/tests/flood_drain" "$work/link" "$peer_port" 2>> "$logs/flood_drain.err" | tail -n1)"
fi

# The packed program, unpacked on its own, opened on COM9 with its settings, receiving
# from the peer end.
log "starting the packed program"
mkdir -p "$work/app"
(cd "$work/app" && unzip -q "$zip")
app="$(echo "$work"/app/lintaro-*/lintaro.exe)"
"$wine" reg add 'HKCU\Software\Quandel\Lintaro' /v ComPortName /t REG_SZ /d COM9 /f > /dev/null
"$wine" reg add 'HKCU\Software\Quandel\Lintaro' /v TYPE /t REG_DWORD /d 0 /f > /dev/null
"$wineserver" -w
# The peer's connection stays open while the program runs: closing it takes the device
# away.
connect_peer 4 || exit 1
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
# A click on the large button opens the port (the X server has no window manager, so
# the window takes no keyboard focus; the pointer reaches it all the same). The open
# shows as a Wine process holding the device (socat holds its own end, so it does not
# count).
device="$(readlink -f "$work/link")"
holds_device() {
  local fd
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$device" ] || continue
    [ "$(cat "${fd%/fd/*}/comm" 2>/dev/null)" = socat ] || return 0
  done
  return 1
}
# The button's middle, from the window's top left corner: the client area starts below
# the menu bar.
open_x=570 open_y=115
for _ in 1 2 3; do
  sleep 1
  xdotool mousemove --window "$window" "$open_x" "$open_y" click 1
  for _ in $(seq 50); do holds_device && break; sleep 0.1; done
  holds_device && break
done
if ! holds_device; then
  log "the packed program did not open COM9"; cat "$work/app.log" >&2; exit 1
fi
printf 'Lintaro on Windows\r\n\x01A40\x0D\x00\x07\xff' >&4
# The views paint within a frame of what arrives; a second is ample on a loaded machine.
sleep 1
import -window "$window" "$build/lintaro-windows.png"
kill "$app_pid" 2>/dev/null || true
exec 4>&-
log "screenshot: $build/lintaro-windows.png"

exit $failed
