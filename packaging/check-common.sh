# Sourced by the packaging checks. A missing tool fails the check with the
# package that brings it: scripts/setup.sh installs them all, so a check that
# quietly passed without its tool would hide a broken machine.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null 2>&1 ||
    fail "$1 not found; install the Debian package $2 (scripts/setup.sh does)"
}

# The value of KEY (e.g. Name or Name[zh_CN]) in the [Desktop Entry] group of a
# desktop file.
desktop_value() {
  local key=${2//[/\\[}
  sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$key"'=//p}' "$1" | head -n 1
}
