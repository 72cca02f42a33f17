#!/usr/bin/env bash
# Checks what Windows shows of lintaro.exe, read back out of the built executable: the
# application's icon (the one made from data/lintaro.svg, under the name Qt gives every
# window), the version resource and the manifest.
# With --setup, EXE is the setup program instead: NSIS stores the icon's images anew under
# its own name, and its pages are system DPI aware, as NSIS draws them.
# Usage: check-windows-exe.sh [--setup] EXE ICO VERSION
set -euo pipefail
. "$(dirname "$0")/check-common.sh"
setup=false
[ "$1" = --setup ] && { setup=true; shift; }
exe=$1 ico=$2 version=$3
need x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64
need wrestool icoutils

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if $setup; then
  wrestool -x -t 14 -n 103 "$exe" > "$work/icon.ico" 2> /dev/null || fail "$exe has no group icon 103"
  images() { icotool -l "$1" | sed 's/--index=[0-9]* //' | sort; }
  [ "$(images "$work/icon.ico")" = "$(images "$ico")" ] || fail "the icon in $exe does not hold the images of $ico"
else
  wrestool -x -t 14 -n IDI_ICON1 "$exe" > "$work/icon.ico" 2> /dev/null ||
    fail "$exe has no group icon IDI_ICON1"
  # The resource section pads the last image; what comes before is the icon byte for byte.
  cmp -s -n "$(stat -c %s "$ico")" "$work/icon.ico" "$ico" || fail "the icon in $exe is not $ico"
fi
# 16 to 256 pixels, as Explorer's views ask for them.
for size in 16 32 48 256; do
  icotool -l "$work/icon.ico" | grep -q -- "--width=$size --height=$size" ||
    fail "the icon has no ${size}x${size} image"
done

x86_64-w64-mingw32-windres -i "$exe" -O rc -o "$work/resources.rc" || fail "cannot read the resources of $exe"
value() { sed -n "s/^ *VALUE \"$1\", \"\\(.*\\)\"\$/\\1/p" "$work/resources.rc"; }
[ "$(value ProductName)" = Lintaro ] || fail "ProductName is '$(value ProductName)'"
[ "$(value ProductVersion)" = "$version" ] || fail "ProductVersion is '$(value ProductVersion)', not $version"
[ "$(value FileVersion)" = "$version" ] || fail "FileVersion is '$(value FileVersion)', not $version"
[ "$(value CompanyName)" = Quandel ] || fail "CompanyName is '$(value CompanyName)'"
[ -n "$(value FileDescription)" ] || fail "no FileDescription"
value LegalCopyright | grep -q Quandel || fail "LegalCopyright is '$(value LegalCopyright)'"
IFS=. read -r major minor patch <<< "$version"
grep -q "FILEVERSION $major, $minor, $patch, 0" "$work/resources.rc" || fail "the numeric file version is not $version"

# The manifest, resource 1 of type 24.
wrestool --raw -x -t 24 -n 1 "$exe" > "$work/manifest.xml" 2> /dev/null || true
[ -s "$work/manifest.xml" ] || fail "$exe has no manifest"
grep -q 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' "$work/manifest.xml" ||
  fail "the manifest does not name Windows 10 and 11"
if $setup; then
  grep -q '<dpiAware[^>]*>true</dpiAware>' "$work/manifest.xml" ||
    fail "the manifest does not declare system DPI awareness"
else
  grep -q '<dpiAwareness[^>]*>PerMonitorV2</dpiAwareness>' "$work/manifest.xml" ||
    fail "the manifest does not declare per-monitor (v2) DPI awareness"
fi
grep -q 'requestedExecutionLevel level="asInvoker"' "$work/manifest.xml" ||
  fail "the manifest does not run the program as its user"
echo "${exe##*/}: icon, version $version and manifest as expected"
