#!/usr/bin/env bash
# Builds the .deb from the build tree with cpack in a throw-away folder, checks
# its control data and file list with dpkg-deb, unpacks it into a throw-away
# root and checks there what a desktop and the dynamic loader will read.
# Needs the lintaro binary built: in a full build it always is.
set -euo pipefail
source "$(dirname "$0")/check-common.sh"
usage="usage: check-deb.sh BUILD_DIR CPACK_COMMAND LINTARO_BINARY"
build=${1:?$usage}
cpack=${2:?$usage}
binary=${3:?$usage}

need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need file file
need desktop-file-validate desktop-file-utils
need appstreamcli appstream
need lintian lintian
[ -x "$cpack" ] || fail "cpack not found at $cpack"
[ -x "$binary" ] || fail "$binary is not built; build the lintaro target, then run this check again"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As `--target package` does, cpack first makes the preinstall target (a no-op
# after a full build, a rebuild of what changed otherwise), then installs the
# build tree into a staging folder under -B.
if ! (cd "$build" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  find "$work/out" -name PreinstallOutput.log -exec tail -n 30 {} + >&2
  fail "cpack failed"
fi
debs=("$work"/out/lintaro_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack did not write one lintaro_*.deb"
deb=${debs[0]}
echo "built $(basename "$deb"): $(stat -c %s "$deb") bytes"

# Control data.
[ "$(dpkg-deb -f "$deb" Package)" = lintaro ] || fail "Package is not lintaro"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The Qt libraries come from dpkg-shlibdeps, the rest from the CPack settings.
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6 \
               qt6-qpa-plugins fonts-liberation fonts-freefont-ttf fonts-arphic-uming \
               fonts-noto-cjk; do
  grep -Eq "(^|[,|] *)$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
done

# File list: the files at their standard places, nothing outside /usr and
# nothing in /usr/local, which belongs to the local administrator.
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for file in usr/bin/lintaro \
            usr/share/applications/lintaro.desktop \
            usr/share/icons/hicolor/scalable/apps/lintaro.svg \
            usr/share/metainfo/io.github.quandel.Lintaro.metainfo.xml \
            usr/share/man/man1/lintaro.1.gz \
            usr/share/doc/lintaro/copyright \
            usr/share/doc/lintaro/changelog.Debian.gz; do
  grep -qx "\./$file" "$work/files" || fail "the package lacks /$file"
done
if grep -v -e '^\./$' -e '^\./usr/' "$work/files" || grep '^\./usr/local/' "$work/files"; then
  fail "the package installs the files above outside /usr or in /usr/local"
fi

# Unpacked into a throw-away root, as dpkg would lay it out.
root=$work/root
dpkg-deb -x "$deb" "$root"
share=$root/usr/share
entry=$share/applications/lintaro.desktop
desktop-file-validate "$entry" || fail "the installed desktop file does not validate"
exec_line=$(desktop_value "$entry" Exec)
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not an executable in /usr/bin"
icon=$(desktop_value "$entry" Icon)
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon is not in the package"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree failed"

# The changelog's entry is the package's version.
version=$(dpkg-deb -f "$deb" Version)
entry_line=$(zcat "$share/doc/lintaro/changelog.Debian.gz" | head -n 1)
[[ $entry_line == "lintaro ($version) "* ]] ||
  fail "changelog.Debian.gz begins '$entry_line', the package is $version"

# Every library the installed binary needs resolves on this system, not from
# the build tree (a shared library of our own left out of the package would
# show here as "not found").
if ldd "$root/usr/bin/lintaro" | grep 'not found'; then
  fail "the packaged binary needs libraries that are not installed"
fi

# Debian's own checker: no error and no warning. Its infos are shown, not failed on;
# what the package overrides says why in usr/share/lintian/overrides/lintaro.
lintian --display-info --fail-on error,warning "$deb" ||
  fail "lintian reports errors or warnings on $(basename "$deb")"

echo "PASS: $(basename "$deb")"
