#!/usr/bin/env bash
# Cross-builds Lintaro for 64-bit Windows and packs it as a zip and a setup program built
# from the same files; the last two lines printed are the setup program's path and the
# zip's.
#
# Stages:
#   1. installs the cross compiler (MinGW-w64, posix threads), ninja and wine64;
#   2. builds Qt's base modules for Windows from Debian's own source package, once, into a
#      cache folder outside the checkout; the build is reused while its inputs are
#      unchanged, and a cache that holds it reaches no network;
#   3. cross-builds Lintaro and its tests against that Qt (build-windows/ in the checkout);
#   4. packs the program with the Qt and MinGW runtime libraries and plugins it loads, as a
#      zip and as an installer (NSIS).
#
# The cache folder is LINTARO_WINDOWS_CACHE, else /var/cache/lintaro-windows for root and
# $XDG_CACHE_HOME/lintaro-windows (~/.cache/lintaro-windows) for anyone else. The Qt build
# is keyed by the installed Qt host tools (moc, rcc and uic serve the cross build, so the
# source built is their exact version), the MinGW compiler and the text of the build
# function below.
#
# A built Qt travels as one archive named by its key: --pack-qt FILE|FOLDER writes it,
# and LINTARO_WINDOWS_QT_ARCHIVE=FILE|FOLDER makes a run whose cache lacks that Qt unpack
# a matching archive instead of building. An archive of another key is ignored.
#
# Usage: scripts/build-windows.sh [--qt-only | --qt-prefix | --pack-qt FILE|FOLDER]
#   --qt-only     builds (or finds) Qt for Windows and prints its folder
#   --qt-prefix   prints the folder Qt for Windows has or will have, building nothing
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -n "${LINTARO_WINDOWS_CACHE:-}" ]; then
  cache="$LINTARO_WINDOWS_CACHE"
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/lintaro-windows
else
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/lintaro-windows"
fi
build="${LINTARO_WINDOWS_BUILD:-$root/build-windows}"
jobs="${LINTARO_JOBS:-2}"
mode=all pack_to=""
case "${1:-}" in
  --qt-only) mode=qt ;;
  --qt-prefix) mode=prefix ;;
  --pack-qt) mode=pack; pack_to="${2:?--pack-qt needs a file or folder}" ;;
  "") ;;
  *) echo "usage: $0 [--qt-only | --qt-prefix | --pack-qt FILE|FOLDER]" >&2; exit 2 ;;
esac

log() { echo "build-windows: $*" >&2; }

# The cross compiler, ninja and Wine, besides what the Linux build needs: its Qt host
# tools (moc, rcc, uic) serve the cross build; rsvg-convert and icotool make the
# executable's icon; makensis the installer, whose shortcuts lnkinfo reads back.
install_tools() {
  "$root/scripts/setup.sh" \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 ninja-build \
    qt6-base-dev-tools dpkg-dev wine64 zip unzip xdotool imagemagick librsvg2-bin icoutils \
    nsis liblnk-utils >&2
}

# The source package comes through a private apt state in the cache: the machine's own
# sources stay as they are. Its deb-src entries mirror the machine's deb entries.
apt_private=()
private_apt_setup() {
  local dir="$cache/apt"
  mkdir -p "$dir/lists/partial" "$dir/archives/partial"
  local list="$dir/sources.list"
  : > "$list.new"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" >> "$list.new"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822: one stanza per blank-line separated block; keep the ones of type deb.
    awk '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; suites = ""; comps = ""; keyring = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = substr($i, 7)
          else if ($i ~ /^URIs:/) uris = substr($i, 6)
          else if ($i ~ /^Suites:/) suites = substr($i, 8)
          else if ($i ~ /^Components:/) comps = substr($i, 12)
          else if ($i ~ /^Signed-By:/) keyring = substr($i, 11)
        }
        if (types !~ /deb/) next
        gsub(/^ +| +$/, "", uris); gsub(/^ +| +$/, "", keyring)
        n = split(suites, s, " ")
        for (j = 1; j <= n; j++) {
          opt = keyring != "" ? "[signed-by=" keyring "] " : ""
          print "deb-src " opt uris " " s[j] " " comps
        }
      }' "$f" >> "$list.new"
  done
  mv "$list.new" "$list"
  apt_private=(
    -o "Dir::Etc::SourceList=$list" -o "Dir::Etc::SourceParts=/nonexistent"
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache::Archives=$dir/archives"
  )
  log "deb-src entries (private to $dir, the machine's sources are untouched):"
  sed 's/^/  /' "$list" >&2
}

write_qt_toolchain() {
  cat > "$1" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# What Lintaro does not use and Qt builds by default, left out to shorten the build: HTTP,
# TLS and the rarer sockets, documents Lintaro never writes or reads, and widgets and
# dialogs it never shows. (The Direct2D platform plugin stays: the Windows plugin's
# DirectWrite font database is built with it.)
qt_unused_features=(
  http=OFF networkdiskcache=OFF schannel=OFF dtls=OFF ocsp=OFF sctp=OFF dnslookup=OFF
  localserver=OFF topleveldomain=OFF networkproxy=OFF socks5=OFF gssapi=OFF sspi=OFF
  pdf=OFF textodfwriter=OFF textmarkdownreader=OFF textmarkdownwriter=OFF movie=OFF
  undocommand=OFF undostack=OFF undogroup=OFF undoview=OFF
  graphicsview=OFF graphicseffect=OFF calendarwidget=OFF datetimeedit=OFF dial=OFF
  lcdnumber=OFF mdiarea=OFF fontcombobox=OFF fontdialog=OFF colordialog=OFF wizard=OFF
  toolbox=OFF commandlinkbutton=OFF keysequenceedit=OFF columnview=OFF splashscreen=OFF
  inputdialog=OFF errormessage=OFF progressdialog=OFF itemmodeltester=OFF
)

# Fetches and unpacks the qt6-base source of version $2 into $1/src.
fetch_qt_source() {
  local work="$1" version="$2"
  private_apt_setup
  apt-get "${apt_private[@]}" update -q >&2
  (cd "$work" && apt-get "${apt_private[@]}" source --download-only "qt6-base=$version" >&2 \
     && dpkg-source -x ./qt6-base_*.dsc src >&2)
}

# Builds qtbase for Windows from the source in $2/src into $1. Its text is part of the
# cache key, so any change here rebuilds.
build_qt() {
  local prefix="$1" work="$2"
  local src="$work/src"
  # With OpenGL off, the Windows platform plugin still compiles two dynamic-GL branches
  # that need it: guard them.
  sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
    "$src/src/plugins/platforms/windows/qwindowswindow.cpp"
  # The Vista style uses QInputDialog only where it is configured, but includes its
  # header always.
  sed -i 's/^#include <qinputdialog.h>$/#if QT_CONFIG(inputdialog)\n#include <qinputdialog.h>\n#endif/' \
    "$src/src/plugins/styles/windowsvista/qwindowsvistastyle_p_p.h"
  write_qt_toolchain "$work/toolchain.cmake"
  cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_brotli=OFF \
    -DINPUT_openssl=no \
    "${qt_unused_features[@]/#/-DFEATURE_}" >&2
  cmake --build "$work/build" -j "$jobs" >&2
  cmake --install "$work/build" >&2
}

# The version of the installed Qt host tools, which is the source version built.
host_qt_version() {
  dpkg-query -W -f='${Version}' qt6-base-dev-tools
}

qt_key() {
  {
    host_qt_version; echo
    x86_64-w64-mingw32-g++-posix --version | head -n1
    declare -f build_qt write_qt_toolchain
    echo "${qt_unused_features[*]}"
  } | sha256sum | cut -c1-16
}

archive_name() { echo "lintaro-qt-windows-$1.tar.gz"; }

# The archive of key $1 in LINTARO_WINDOWS_QT_ARCHIVE (a file, or a folder of archives),
# if it has one. An archive holds the one folder qt-KEY.
matching_archive() {
  local given="${LINTARO_WINDOWS_QT_ARCHIVE:-}" found
  [ -n "$given" ] || return 1
  if [ -d "$given" ]; then
    found="$given/$(archive_name "$1")"
    [ -f "$found" ] || { log "no Qt archive for key $1 in $given; building"; return 1; }
  elif [ -f "$given" ]; then
    found="$given"
  else
    log "LINTARO_WINDOWS_QT_ARCHIVE=$given does not exist; building"; return 1
  fi
  if ! tar -tzf "$found" "qt-$1/.complete" > /dev/null 2>&1; then
    log "ignoring $found: it does not hold Qt for key $1 (the installed host tools, compiler or build differ); building"
    return 1
  fi
  echo "$found"
}

# Each Qt folder has a lock file beside it, held shared while a build or test uses the
# folder: pruning passes over a folder whose lock is held.
prune_other_qts() {
  local old
  for old in "$cache"/qt-*/; do
    old="${old%/}"
    [ "$old" = "$qt_prefix" ] || [ "$old" = "$work" ] && continue
    (
      flock -n -x 7 || { log "keeping $old: in use"; exit 0; }
      rm -rf "$old"
      rm -f "$old.use"
    ) 7> "$old.use"
  done
}

install_tools
mkdir -p "$cache"
key="$(qt_key)"
qt_prefix="$cache/qt-$key"
work="$cache/qt-work"
[ "$mode" = prefix ] && { echo "$qt_prefix"; exit 0; }
# One build at a time in the cache.
exec 9> "$cache/.lock"
flock 9
# This run uses the folder until it ends.
exec 8> "$qt_prefix.use"
flock -s 8
start=$(date +%s)
if [ -f "$qt_prefix/.complete" ]; then
  log "Qt for Windows: reusing $qt_prefix"
elif archive="$(matching_archive "$key")"; then
  log "Qt for Windows: unpacking $archive"
  rm -rf "$qt_prefix"
  tar -xzf "$archive" -C "$cache"
elif [ "$(cat "$work.key" 2> /dev/null)" = "$key" ] && [ -f "$work/build/build.ninja" ]; then
  # An interrupted build of the same inputs is taken up where it stopped: ninja builds
  # only what is missing.
  log "Qt for Windows: resuming the build in $work"
  cmake --build "$work/build" -j "$jobs" >&2
  cmake --install "$work/build" >&2
  rm -rf "$work" "$work.key"
  touch "$qt_prefix/.complete"
  log "Qt for Windows: finished in $(( $(date +%s) - start )) s"
else
  version="$(host_qt_version)"
  log "Qt for Windows: building $version into $qt_prefix (the better part of an hour on 2 cores)"
  rm -rf "$qt_prefix" "$work"
  mkdir -p "$work"
  fetch_qt_source "$work" "$version"
  echo "$key" > "$work.key"
  build_qt "$qt_prefix" "$work"
  rm -rf "$work" "$work.key"
  touch "$qt_prefix/.complete"
  log "Qt for Windows: built in $(( $(date +%s) - start )) s"
fi
# Builds for other inputs are of no more use.
prune_other_qts
flock -u 9
case "$mode" in
  qt) echo "$qt_prefix"; exit 0 ;;
  pack)
    out="$pack_to"
    [ -d "$out" ] && out="$out/$(archive_name "$key")"
    tar -czf "$out.part" -C "$cache" "qt-$key"
    mv "$out.part" "$out"
    log "Qt for Windows packed: $(du -k "$out" | cut -f1) KiB"
    echo "$out"
    exit 0 ;;
esac

# Lintaro and its tests, against that Qt. Qt's toolchain file loads the compiler's own,
# written here so that the build needs nothing of Qt's build folder.
# A build folder configured against another Qt starts anew: CMake keeps the first
# toolchain it was given.
if [ "$(cat "$build/.qt-prefix" 2> /dev/null)" != "$qt_prefix" ]; then
  rm -rf "$build"
fi
mkdir -p "$build"
echo "$qt_prefix" > "$build/.qt-prefix"
write_qt_toolchain "$build/mingw-toolchain.cmake"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$build/mingw-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$build" -j "$jobs" >&2

# The DLLs a program or plugin loads that are not the system's: Qt's and MinGW's, found
# by following the import tables.
runtime_dirs=(
  "$qt_prefix/bin"
  "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
  /usr/x86_64-w64-mingw32/lib
)
find_dll() {
  local dir
  for dir in "${runtime_dirs[@]}"; do
    [ -f "$dir/$1" ] && { echo "$dir/$1"; return 0; }
  done
  return 1
}
collect_dlls() {
  local into="$1"; shift
  local queue=("$@") file dll path
  while [ ${#queue[@]} -gt 0 ]; do
    file="${queue[0]}"; queue=("${queue[@]:1}")
    while read -r dll; do
      [ -f "$into/$dll" ] && continue
      path="$(find_dll "$dll")" || continue
      cp "$path" "$into/$dll"
      queue+=("$into/$dll")
    done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
}

version="$(sed -n 's/^project(Lintaro VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
name="lintaro-$version-windows-x64"
stage="$build/$name"
setup="$build/$name-setup.exe"
rm -rf "$stage" "$build/$name.zip" "$setup"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$build/lintaro.exe" "$stage/"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
collect_dlls "$stage" "$stage/lintaro.exe" "$stage/platforms/qwindows.dll" "$stage/styles/qwindowsvistastyle.dll"
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
(cd "$build" && zip -qr9 "$name.zip" "$name")
log "packed $(du -k "$build/$name.zip" | cut -f1) KiB"
"$root/packaging/windows-installer.sh" "$stage" "$build/app/lintaro.ico" "$version" "$setup" > /dev/null
log "setup program $(du -k "$setup" | cut -f1) KiB"
echo "$setup"
echo "$build/$name.zip"
