#!/usr/bin/env bash
# Builds the Windows setup program (packaging/lintaro.nsi) from a folder of packed files,
# the same the zip holds: it installs each of them and its uninstaller removes exactly
# those. Prints the setup program's path.
# Usage: windows-installer.sh FOLDER ICO VERSION SETUP.EXE
set -euo pipefail
stage="$(cd "$1" && pwd)" ico="$(realpath "$2")" version=$3
out="$(realpath "$(dirname "$4")")/$(basename "$4")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A Windows path below $INSTDIR for a path relative to the folder.
instpath() { local p="${1#.}"; p="${p#/}"; p="${p//\//\\}"; printf '$INSTDIR%s' "${p:+\\$p}"; }

size=0
{
  while read -r dir; do
    printf 'SetOutPath "%s"\n' "$(instpath "$dir")"
    while read -r file; do
      printf 'File "%s"\n' "$stage/${file#./}"
      size=$((size + $(stat -c %s "$stage/$file")))
    done < <(cd "$stage" && find "$dir" -mindepth 1 -maxdepth 1 -type f | sort)
  done < <(cd "$stage" && find . -type d | sort)
} > "$work/files.nsh"
{
  (cd "$stage" && find . -type f | sort) | while read -r file; do
    printf 'Delete "%s"\n' "$(instpath "$file")"
  done
  # The deepest folders first, each only when empty; $INSTDIR itself is left to the script.
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
    printf 'RMDir "%s"\n' "$(instpath "$dir")"
  done
} > "$work/remove.nsh"

makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$version" -DICON="$ico" -DOUTFILE="$out" \
  -DFILES="$work/files.nsh" -DREMOVE="$work/remove.nsh" \
  -DSIZE_KB=$(( (size + 1023) / 1024 )) \
  "$(dirname "$0")/lintaro.nsi" >&2
echo "$out"
