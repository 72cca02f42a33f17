#!/usr/bin/env bash
# Installs the desktop files and the manual page (data/ of the build tree, no
# binary needed) into a throw-away prefix and checks that they land where desktops
# and man look, that the metainfo's launchable finds the desktop file there, and
# that the desktop file's icon name resolves in the hicolor theme.
set -euo pipefail
source "$(dirname "$0")/check-common.sh"
build=${1:?usage: check-data-install.sh BUILD_DIR}

need appstreamcli appstream
need desktop-file-validate desktop-file-utils

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build/data" --prefix "$root/usr" >/dev/null ||
  fail "cmake --install of data/ failed"

share=$root/usr/share
for file in applications/lintaro.desktop \
            icons/hicolor/scalable/apps/lintaro.svg \
            metainfo/io.github.quandel.Lintaro.metainfo.xml \
            man/man1/lintaro.1.gz; do
  [ -f "$share/$file" ] || fail "usr/share/$file was not installed"
done

desktop-file-validate "$share/applications/lintaro.desktop" ||
  fail "installed desktop file does not validate"
icon=$(desktop_value "$share/applications/lintaro.desktop" Icon)
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] ||
  fail "Icon=$icon is not in the installed hicolor theme"
# validate-tree also resolves the launchable against usr/share/applications.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree failed"

echo "PASS: data installs into $root/usr"
