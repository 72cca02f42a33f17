#!/usr/bin/env bash
# Builds Lintaro for Windows (scripts/build-windows.sh) and tests it under Wine, on this
# machine: the tests built for Windows, then the packed program itself.
#
# Everything runs in a fresh Wine prefix in a temporary folder, with its own X server
# (Xvfb). Every program is started as a Windows desktop starts it: Wine itself is given
# only its prefix, the X display it draws on and the locale, and the program's Windows
# environment has no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM; what a test needs of
# the environment is set by a batch file inside Wine, as a user could in cmd. The serial
# port is COM9 of that prefix, mapped to a pseudo-terminal that socat bridges to a TCP
# port on 127.0.0.1 for the tests' peer; TCP stays on 127.0.0.1. The packed program's
# screenshot is kept as build-windows/lintaro-windows.png.
#
# Usage: scripts/test-windows.sh [SUITE...]
#   With suites named (tst_link_win, tst_frame@zh_CN.UTF-8), runs only those, and neither
#   the drain figures nor the packed program.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LINTARO_WINDOWS_BUILD:-$root/build-windows}"
export LINTARO_WINDOWS_BUILD="$build"
# The Qt build this run uses stays in the cache while it runs: a build for other inputs
# prunes only folders nobody holds.
qt_prefix="$("$root/scripts/build-windows.sh" --qt-prefix)"
exec 8> "$qt_prefix.use"
flock -s 8
packed="$("$root/scripts/build-windows.sh" | tail -n2)"
setup="$(head -n1 <<< "$packed")" zip="$(tail -n1 <<< "$packed")"
version="$(sed -n 's/^project(Lintaro VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# The longest one program may run, in seconds.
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
# No Mono and no Gecko: nothing here needs them, and their installers would ask. No menu
# builder: a shortcut made inside the prefix stays there, off this machine's own menus.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Runs a Windows program as the desktop would, through a batch file: Wine gets nothing of
# this shell's environment but what it needs itself, and the batch file clears what Wine
# passes on of that (DISPLAY), sets NAME=VALUE for each assignment given, changes to the
# program's folder and starts it. Wine takes the system's code page from the locale, as
# Windows has it from its own setting, so LANG stays.
#   as_desktop LOCALE NAME=VALUE... -- PROGRAM ARGUMENT...
# PROGRAM is a path here, or a Windows path (C:\...) as a shortcut holds it.
# Each argument is passed as it stands, in double quotes unless it has only letters, digits
# and / \ : . _ - (a setup program takes /S only bare). A program still running after
# test_timeout seconds is ended.
batch=0
as_desktop() {
  local locale="$1"; shift
  local file="$work/run-$((batch += 1)).cmd" assignment argument line="" program
  local bare='^[A-Za-z0-9/\:._-]+$'
  {
    printf '@echo off\r\n'
    printf 'set %s=\r\n' DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    while [ "$1" != -- ]; do printf 'set %s\r\n' "$1"; shift; done
    shift
    case "$1" in
      [A-Za-z]:\\*) program="$1" ;;
      *) program="$(winpath "$1")" ;;
    esac
    shift
    printf 'cd /d "%s"\r\n' "${program%\\*}"
    line="\"$program\""
    for argument in "$@"; do
      if [[ "$argument" =~ $bare ]]; then line+=" $argument"; else line+=" \"$argument\""; fi
    done
    printf '%s\r\n' "$line"
    printf 'exit /b %%ERRORLEVEL%%\r\n'
  } > "$file"
  timeout "$test_timeout" env -i DISPLAY="$DISPLAY" WINEPREFIX="$WINEPREFIX" WINEARCH=win64 WINEDEBUG=-all \
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES" LANG="$locale" LC_ALL="$locale" \
    "$wine" cmd /c "$(winpath "$file")"
}

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

log "preparing a fresh Wine prefix"
# The prefix's Desktop, Documents and the like are links to the home folder Wine is given
# when it makes them: a home of its own keeps what the tests leave there (the installer's
# desktop shortcut) off this machine's own.
mkdir -p "$work/home"
HOME="$work/home" "$wine" wineboot --init > "$work/wineboot.log" 2>&1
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
# The bridge's port is chosen by binding it: a port taken meanwhile makes the first socat
# fail at once, and another is tried. Later restarts bind the port the tests know, and
# give up after a bounded number of tries.
signals="$work/signals"
mkdir -p "$signals"
# Starts one socat on port $1 and waits until it listens: 0 when it does, 1 when it
# ended first (the port was taken).
start_socat() {
  : > "$work/socat.log"
  socat -d -d pty,raw,echo=0,link="$work/link" \
    tcp-listen:"$1",bind=127.0.0.1,reuseaddr 2> "$work/socat.log" &
  echo $! > "$work/bridge.pid"
  local _
  for _ in $(seq 100); do
    grep -q 'listening on' "$work/socat.log" && return 0
    kill -0 "$(cat "$work/bridge.pid")" 2> /dev/null || return 1
    sleep 0.05
  done
  return 1
}
serve_bridge() {
  local port tries=0
  while :; do
    port=$((30000 + RANDOM % 20000))
    start_socat "$port" && break
    tries=$((tries + 1))
    [ $tries -lt 20 ] || { log "no free port for the bridge"; return 1; }
  done
  echo "$port" > "$work/peer-port"
  tries=0
  while [ ! -e "$work/stop" ]; do
    wait "$(cat "$work/bridge.pid")" 2> /dev/null || true
    [ -e "$work/stop" ] && break
    while [ -e "$signals/lose" ] && [ ! -e "$signals/restore" ] && [ ! -e "$work/stop" ]; do sleep 0.1; done
    [ -e "$work/stop" ] && break
    if start_socat "$port"; then
      tries=0
    else
      tries=$((tries + 1))
      [ $tries -lt 50 ] || { log "the bridge cannot listen on port $port again"; return 1; }
      sleep 0.1
    fi
  done
}
serve_bridge &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/peer-port" ] && [ -e "$work/link" ] && break; sleep 0.1; done
[ -s "$work/peer-port" ] || { log "the bridge did not start"; exit 1; }
peer_port="$(cat "$work/peer-port")"
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM9 /t REG_SZ /d "$work/link" /f > /dev/null
# The ports are made when the prefix starts.
"$wineserver" -w

# What the tests built against the Qt in the cache need, set inside Wine: the folders of
# the Qt and MinGW DLLs on PATH, Qt's plugins, and the peers they talk to.
dll_path="$(winpath "$qt_prefix/bin");$(winpath "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")");$(winpath /usr/x86_64-w64-mingw32/lib)"
test_environment=(
  "PATH=$dll_path;%PATH%" "QT_PLUGIN_PATH=$(winpath "$qt_prefix/plugins")"
  LINTARO_TEST_LINK_PORT=COM9 "LINTARO_TEST_PEER_PORT=$peer_port"
  "LINTARO_TEST_SIGNAL_DIR=$(winpath "$signals")" LINTARO_TEST_SCRATCH_REGISTRY=1
)
default_locale="${LANG:-C.UTF-8}"

# Each test's log stays in the build folder.
logs="$build/windows-test-logs"
rm -rf "$logs"
mkdir -p "$logs"
failed=0
# A test named with @LOCALE runs again in that locale: Wine takes the system's code page
# from it (Chinese: 936).
suites=(tst_frame tst_frame@zh_CN.UTF-8 tst_receive tst_receive_model tst_capture tst_ports tst_startup
        tst_link_peers tst_lang tst_window tst_language tst_link_win tst_settings_win tst_window_win)
[ $# -eq 0 ] || suites=("$@")
for entry in "${suites[@]}"; do
  test="${entry%@*}"
  locale="$default_locale"
  [ "$entry" = "$test" ] || locale="${entry#*@}"
  name="${entry//@/-}"
  rm -f "$signals"/*
  start=$SECONDS
  if as_desktop "$locale" "${test_environment[@]}" -- "$build/$test.exe" \
       -o "$(winpath "$logs/$name.txt"),txt" > "$logs/$name.out" 2>&1; then
    log "$name passed in $((SECONDS - start)) s"
  else
    log "$name FAILED"; failed=1
  fi
  grep -a -E '^(FAIL|XPASS|QFATAL|QWARN|SKIP)|^   Loc:|^Totals|drained' "$logs/$name.txt" >&2 || cat "$logs/$name.out" >&2
done
rm -f "$signals"/*
# A suite whose every function skipped has checked nothing, whatever its exit code says.
"$root/scripts/check-skips.sh" "$logs"/*.txt >&2 || failed=1
[ $# -eq 0 ] || exit $failed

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
# Each fails when the flood does not arrive exactly.
if drained=$(as_desktop "$default_locale" "${test_environment[@]}" -- "$build/flood_drain.exe" COM9 "$peer_port" 2>> "$logs/flood_drain.err"); then
  log "window drain under Wine: $(echo "$drained" | tr -d '\r' | tail -n1)"
else
  log "window drain under Wine failed: $(tr -d '\r' < "$logs/flood_drain.err" | tail -n1)"; failed=1
fi
linux_build="$root/build"
if [ -f "$linux_build/CMakeCache.txt" ] && cmake --build "$linux_build" --target flood_drain > /dev/null 2>&1; then
  if drained=$(QT_QPA_PLATFORM=xcb timeout 300 "$linux_build/tests/flood_drain" "$work/link" "$peer_port" 2>> "$logs/flood_drain.err"); then
    log "window drain on Linux: $(echo "$drained" | tail -n1)"
  else
    log "window drain on Linux failed: $(tail -n1 "$logs/flood_drain.err")"; failed=1
  fi
fi

# The packed program, unpacked on its own, opened on COM9 with its settings, receiving
# from the peer end.
log "starting the packed program"
mkdir -p "$work/app"
(cd "$work/app" && unzip -q "$zip")
app="$(echo "$work"/app/lintaro-*/lintaro.exe)"
# What Explorer shows of it.
"$root/packaging/check-windows-exe.sh" "$app" "$build/app/lintaro.ico" "$version" >&2 || failed=1
# The command line's answers reach a file the output is sent to.
as_desktop "$default_locale" -- "$app" --version > "$work/version.txt" 2>&1 || true
if [ "$(tr -d '\r' < "$work/version.txt")" != "Lintaro $version" ]; then
  log "lintaro.exe --version answered: $(cat "$work/version.txt")"; failed=1
fi
as_desktop "$default_locale" -- "$app" --help > "$work/help.txt" 2>&1 || true
if ! grep -q 'HKEY_CURRENT_USER\\Software\\Quandel\\Lintaro' "$work/help.txt" || grep -q 'lintaro(1)' "$work/help.txt"; then
  log "lintaro.exe --help does not speak of Windows:"; cat "$work/help.txt" >&2; failed=1
fi
# The usage names the program as a Windows user knows it, fits an 80-column console, and
# answers /? as it answers --help.
if [ "$(head -n1 "$work/help.txt" | tr -d '\r')" != "Usage: lintaro.exe [options]" ] \
   || tr -d '\r' < "$work/help.txt" | awk 'length > 79 { found = 1 } END { exit !found }'; then
  log "lintaro.exe --help names the program otherwise or has lines over 79 columns:"; cat "$work/help.txt" >&2; failed=1
fi
as_desktop "$default_locale" -- "$app" '/?' > "$work/help-slash.txt" 2>&1 || true
if ! cmp -s "$work/help.txt" "$work/help-slash.txt"; then
  log "lintaro.exe /? answered:"; cat "$work/help-slash.txt" >&2; failed=1
fi
# Started with the environment a desktop gives it and no settings yet, the program opens
# its window. The peer's connection stays open while the program runs: closing it takes
# the device away.
connect_peer 4 || exit 1
# Starts the packed program (or the program $2) as a desktop does, its output in the file
# $1, and sets window to its window once shown; false when none shows within 30 s.
start_packed() {
  as_desktop "$default_locale" -- "${2:-$app}" > "$1" 2>&1 &
  pids+=($!)
  window=""
  for _ in $(seq 300); do
    window="$(xdotool search --onlyvisible --name '^Lintaro' 2>/dev/null | head -n1)" && [ -n "$window" ] && return 0
    sleep 0.1
  done
  return 1
}
if ! start_packed "$work/app.log"; then
  log "the packed program showed no window"; cat "$work/app.log" >&2; exit 1
fi
# A click on the large button opens the port (the X server has no window manager, so
# the window takes no keyboard focus; the pointer reaches it all the same). The open
# shows as a Wine process holding the device (socat holds its own end, so it does not
# count).
device="$(readlink -f "$work/link")"
holds_device() {
  local fd
  for fd in $(find /proc/[0-9]*/fd -maxdepth 1 -lname "$device" 2> /dev/null); do
    [ "$(cat "${fd%/fd/*}/comm" 2>/dev/null)" = socat ] || return 0
  done
  return 1
}
# The button's middle, from the window's top left corner: the client area starts below
# the menu bar.
open_x=570 open_y=115
# Clicks Open until the program holds the device: a window just shown may not take the
# first click yet. False when it still does not after three tries.
open_by_click() {
  local _
  for _ in 1 2 3; do
    sleep 1
    xdotool mousemove --window "$window" "$open_x" "$open_y" click 1
    for _ in $(seq 50); do holds_device && return 0; sleep 0.1; done
  done
  return 1
}
# A user's session from here, by the pointer alone: COM9 is picked from the port list and
# opened, bytes arrive, a frame and the same frame as hex pairs go out, a flood is
# captured to a file, the interface changes language and back, the port closes, and a new
# start finds the settings. Points are from the window's top left corner.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
shot() { import -window "$window" "$1"; }
# Prints what reg query answers for key $1 with the options that follow (for a key that
# does not exist, a line that it cannot be found). Through a file: a wineserver that the
# query starts holds its output open for as long as it runs.
registry_query() {
  timeout 30 "$wine" reg query "$@" > "$work/stored.txt" 2> /dev/null || true
  tr -d '\r' < "$work/stored.txt"
}
# Prints the data of the value named $1 in what reg query printed to the input.
value_in() { awk -v n="$1" '$1 == n { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print }'; }
# Prints the data of value $2 of key $1.
registry_value() { registry_query "$1" /v "$2" | value_in "$2"; }
stored() { registry_value 'HKCU\Software\Quandel\Lintaro' "$1"; }
# True once no window of the program is left, waiting up to 10 s.
program_gone() {
  local _
  for _ in $(seq 100); do
    xdotool search --name '^Lintaro' > /dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
# The windows shown now, one id a line.
shown_windows() { xdotool search --onlyvisible --name '' 2> /dev/null | sort || true; }
# Prints the id of a window shown since the list $1 was taken; false when none shows
# within 5 s.
window_since() {
  local id _
  for _ in $(seq 50); do
    id="$(comm -13 <(printf '%s\n' "$1") <(shown_windows) | head -n1)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Prints the id of the shown window titled $1, waiting for it up to 5 s.
window_named() {
  local id _
  for _ in $(seq 50); do
    id="$(xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# A Windows path of drive C: or Z: as a path here.
unix_path() {
  local path="${1//\\//}"
  case "$path" in
    [Cc]:/*) echo "$WINEPREFIX/drive_c/${path:3}" ;;
    [Zz]:/*) echo "${path:2}" ;;
  esac
}
port_arrow_x=305 port_y=70
send_x=702 send_y=606 send_hex_y=638
# The Language menu's title is wider in the Chinese interfaces.
file_x=18 language_x=72 chinese_language_x=135 menu_y=10 item_dy=22

# COM9 from the port list: its rows are the serial map's ports, sorted by number, and all
# of them show while there are at most ten.
mapfile -t port_rows < <(registry_query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' | awk '$2 == "REG_SZ" { print $3 }' | sort -V)
row=-1
for i in "${!port_rows[@]}"; do [ "${port_rows[$i]}" = COM9 ] && row=$i; done
if [ "$row" -lt 0 ] || [ "${#port_rows[@]}" -gt 10 ]; then
  log "the serial map lists ${port_rows[*]:-nothing}: COM9 cannot be picked from it"; exit 1
fi
sleep 1
before="$(shown_windows)"
click "$port_arrow_x" "$port_y"
if ! list="$(window_since "$before")"; then
  log "the port list did not drop down"; exit 1
fi
eval "$(xdotool getwindowgeometry --shell "$list")"
row_height=$((HEIGHT / ${#port_rows[@]}))
xdotool mousemove $((X + WIDTH / 2)) $((Y + row * row_height + row_height / 2)) click 1
if ! open_by_click; then
  log "the packed program did not open COM9, picked from ${port_rows[*]}"; cat "$work/app.log" >&2; exit 1
fi

printf 'Lintaro on Windows\r\n\x01A40\x0D\x00\x07\xff' >&4
# The views paint within a frame of what arrives; a second is ample on a loaded machine.
sleep 1
shot "$build/lintaro-windows.png"
log "screenshot: $build/lintaro-windows.png"

# Send: the upper edit's "A" and a CR; Send (Hex): the same frame again from the hex edit.
click "$send_x" "$send_y"
click "$send_x" "$send_hex_y"
sent=""
IFS= LC_ALL=C read -r -d '' -t 10 -N 4 sent <&4 || true
if [ "$sent" != $'A\rA\r' ]; then
  log "Send and Send (Hex) sent $(printf '%s' "$sent" | od -An -c)"; failed=1
fi

# A flood captured: File > Capture to File... (below Send File...) opens the dialog on a new
# file's name in the user's folder, and its Capture button, at the lower right beside the name, starts the
# capture. Every byte of the flood is in the file, and nothing else; File > Stop Capture
# ends it.
flood_bytes=$((1024 * 1024))
head -c "$flood_bytes" /dev/urandom > "$work/flood.bin"
click "$file_x" "$menu_y"
click "$file_x" $((menu_y + 2 * item_dy))
if dialog="$(window_named 'Capture to File')"; then
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  # A dialog just shown may not take the first click yet: clicked again until it goes.
  # Once it has gone, xdotool fails to look at it again.
  for _ in 1 2 3; do
    sleep 1
    xdotool mousemove --window "$dialog" $((WIDTH - 49)) $((HEIGHT - 51)) click 1 2> /dev/null || true
    sleep 0.5
    xdotool search --onlyvisible --name '^Capture to File$' > /dev/null 2>&1 || break
  done
  folder="$(unix_path "$(stored CaptureFolder)")"
  capture="$(ls -t "$folder"/lintaro-* 2> /dev/null | head -n1 || true)"
  if [ -z "$folder" ] || [ ! -f "$capture" ]; then
    log "no capture file in '$folder' (CaptureFolder: $(stored CaptureFolder))"; failed=1
  else
    timeout 60 cat "$work/flood.bin" >&4 || { log "the flood did not go out within a minute"; failed=1; }
    for _ in $(seq 600); do [ "$(stat -c %s "$capture")" -ge "$flood_bytes" ] && break; sleep 0.1; done
    click "$file_x" "$menu_y"
    click "$file_x" $((menu_y + 3 * item_dy))
    if cmp -s "$work/flood.bin" "$capture"; then
      log "the capture holds the flood of $flood_bytes bytes exactly"
    else
      log "the capture holds $(stat -c %s "$capture") bytes, not the flood of $flood_bytes"; failed=1
    fi
  fi
else
  log "File > Capture to File... showed no dialog"; failed=1
fi

# Each language from the Language menu, kept in the settings at once.
shown_language=1
choose_language() {
  local x="$language_x"
  [ "$shown_language" = 1 ] || x="$chinese_language_x"
  click "$x" "$menu_y"
  click "$x" $((menu_y + item_dy * $1))
  shown_language="$1"
}
for entry in 2:ChineseGB:zh_CN 3:ChineseBIG5:zh_TW 1:English:; do
  IFS=: read -r item flag suffix <<< "$entry"
  choose_language "$item"
  sleep 1
  if [ "$(stored LanguageFlag)" != "$flag" ]; then
    log "after choosing $flag the settings hold LanguageFlag $(stored LanguageFlag)"; failed=1
  fi
  [ -z "$suffix" ] || shot "$build/lintaro-windows-$suffix.png"
done

# Close gives the port back.
click "$open_x" "$open_y"
for _ in $(seq 50); do holds_device || break; sleep 0.1; done
if holds_device; then log "Close did not give COM9 back"; failed=1; fi
choose_language 3

# A new start finds the port and the language it was left with.
timeout 30 "$wine" taskkill /IM lintaro.exe > /dev/null 2>&1 || true
program_gone || true
if ! start_packed "$work/app2.log"; then
  log "the program did not start again"; failed=1
else
  open_by_click || { log "started again, the program did not open COM9 from its settings"; failed=1; }
  [ "$(stored LanguageFlag)" = ChineseBIG5 ] || { log "the language did not survive the restart"; failed=1; }
  shot "$build/lintaro-windows-restart.png"
fi
timeout 30 "$wine" taskkill /IM lintaro.exe > /dev/null 2>&1 || true
exec 4>&-
# What follows starts from no program running: one that stayed is reported, then ended.
if ! program_gone; then
  log "the program did not close"; failed=1
  timeout 30 "$wine" taskkill /F /IM lintaro.exe > /dev/null 2>&1 || true
  program_gone || true
fi

# The setup program, run silently as a user's script would: it installs for this user
# alone, with a Start menu shortcut, the desktop one asked for, and an entry in Apps; the
# program starts from where the shortcut points. A newer version installed while it runs
# asks it to close, replaces the files and keeps one entry; the uninstaller then removes
# all of it but the settings the earlier runs left.
setup_start=$SECONDS
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
settings_key='HKCU\Software\Quandel\Lintaro'
packed_dir="$(dirname "$app")"
"$root/packaging/check-windows-exe.sh" --setup "$setup" "$build/app/lintaro.ico" "$version" >&2 || failed=1
# The same setup program with the next patch version, as an upgrade brings it.
IFS=. read -r major minor patch <<< "$version"
next_version="$major.$minor.$((patch + 1))"
next_setup="$("$root/packaging/windows-installer.sh" "$packed_dir" "$build/app/lintaro.ico" "$next_version" \
  "$work/lintaro-$next_version-setup.exe")"
log "setup program of $next_version built in $((SECONDS - setup_start)) s"
step_start=$SECONDS
# What of ours is in the prefix: the installed folder and what it holds, the shortcuts,
# the uninstall entry.
ours_left() {
  local link
  [ -e "$installed" ] && find "$installed"
  for link in "${links[@]}"; do [ -e "$link" ] && echo "$link"; done
  registry_query "$uninstall_key\\Lintaro" | grep -m1 '^HKEY' || true
}
# For version $1: the entry Apps shows, the installed files against the packed ones, and
# where the shortcuts point.
check_installed() {
  local shown want
  shown="$(registry_query "$uninstall_key\\Lintaro")"
  for want in "DisplayName=Lintaro" "DisplayVersion=$1" "Publisher=Quandel" \
              "DisplayIcon=$location\\lintaro.exe,0" "UninstallString=\"$location\\uninstall.exe\""; do
    [ "$(value_in "${want%%=*}" <<< "$shown")" = "${want#*=}" ] ||
      { log "version $1: the uninstall entry's ${want%%=*} is '$(value_in "${want%%=*}" <<< "$shown")'"; failed=1; }
  done
  [ $(($(value_in EstimatedSize <<< "$shown"))) -ge $(( $(du -s --apparent-size -k "$packed_dir" | cut -f1) * 9 / 10 )) ] ||
    { log "version $1: EstimatedSize $(value_in EstimatedSize <<< "$shown") KiB is short of the files"; failed=1; }
  [ "$(registry_query "$uninstall_key" /s | grep -c 'DisplayName *REG_SZ *Lintaro$')" = 1 ] ||
    { log "version $1: Apps does not list Lintaro exactly once"; failed=1; }
  diff -r -x uninstall.exe "$packed_dir" "$installed" >&2 && [ -f "$installed/uninstall.exe" ] ||
    { log "version $1: the installed files are not the packed ones and the uninstaller"; failed=1; }
  local link
  for link in "${links[@]}"; do
    lnkinfo "$link" > "$work/link.txt" 2>&1 || true
    grep -q -F -x "	Local path			: $location\\lintaro.exe" "$work/link.txt" &&
      grep -q -F -x "	Working directory		: $location" "$work/link.txt" ||
      { log "version $1: ${link##*/users/} does not start $location\\lintaro.exe there:"; cat "$work/link.txt" >&2; failed=1; }
  done
}
if ! as_desktop "$default_locale" -- "$setup" /S /DESKTOP > "$work/setup.log" 2>&1; then
  log "the silent install failed"; cat "$work/setup.log" >&2; exit 1
fi
location="$(registry_value "$uninstall_key\\Lintaro" InstallLocation)"
installed="$(unix_path "$location")"
profile="$(unix_path "${location%%\\AppData\\*}")"
links=("$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Lintaro.lnk" "$profile/Desktop/Lintaro.lnk")
if [[ "$location" != [Cc]:\\users\\*\\AppData\\Local\\Programs\\Lintaro ]]; then
  log "installed into '$location', not the user's programs folder"; failed=1
fi
check_installed "$version"
log "installed and checked in $((SECONDS - step_start)) s"
step_start=$SECONDS
running=""
if start_packed "$work/installed.log" "$location\\lintaro.exe"; then
  running=${pids[-1]}
else
  log "the installed program showed no window"; cat "$work/installed.log" >&2; failed=1
fi
if ! as_desktop "$default_locale" -- "$next_setup" /S > "$work/setup-next.log" 2>&1; then
  log "the upgrade to $next_version failed"; cat "$work/setup-next.log" >&2; failed=1
fi
# Asked to close, the program ends as its close button ends it: with code 0.
if [ -n "$running" ] && { ! program_gone || ! wait "$running"; }; then
  log "the running program did not close for the upgrade as asked"; cat "$work/installed.log" >&2; failed=1
fi
check_installed "$next_version"
log "started, upgraded while running and checked in $((SECONDS - step_start)) s"
step_start=$SECONDS
settings="$(registry_query "$settings_key" /s)"
uninstaller="$(registry_value "$uninstall_key\\Lintaro" QuietUninstallString)"
uninstaller="${uninstaller#\"}" uninstaller="${uninstaller%\" /S}"
as_desktop "$default_locale" -- "$uninstaller" /S > "$work/uninstall.log" 2>&1 ||
  { log "the silent uninstall failed"; cat "$work/uninstall.log" >&2; failed=1; }
# The uninstaller runs on from a copy of itself, so that it can remove its own file.
deadline=$((SECONDS + 30))
while [ -n "$(ours_left)" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
if [ -n "$(ours_left)" ]; then
  log "the uninstaller left:"; ours_left >&2; failed=1
fi
if [ -z "$settings" ] || [ "$(registry_query "$settings_key" /s)" != "$settings" ]; then
  log "the settings did not stay as they were:"; registry_query "$settings_key" /s >&2; failed=1
fi
log "uninstalled and checked in $((SECONDS - step_start)) s; the setup program's steps took $((SECONDS - setup_start)) s"

exit $failed
