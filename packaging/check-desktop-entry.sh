#!/usr/bin/env bash
# data/lintaro.desktop: passes desktop-file-validate, carries every text in
# the three interface languages, and names an icon that the project ships.
set -euo pipefail
source "$(dirname "$0")/check-common.sh"
src=${1:?usage: check-desktop-entry.sh SOURCE_DIR}
entry=$src/data/lintaro.desktop

need desktop-file-validate desktop-file-utils

# It exits 0 on warnings; only hints are let through.
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
if grep -v 'hint:' <<<"$report" | grep -q .; then
  fail "desktop-file-validate: $report"
fi
[ -n "$report" ] && echo "$report"

for key in Name GenericName Comment Keywords; do
  for lang in '' '[zh_CN]' '[zh_TW]'; do
    [ -n "$(desktop_value "$entry" "$key$lang")" ] || fail "$key$lang is missing"
  done
done

exec_line=$(desktop_value "$entry" Exec)
[ "${exec_line%% *}" = lintaro ] || fail "Exec=$exec_line does not start the lintaro binary"
[ "$(desktop_value "$entry" Terminal)" = false ] || fail "Terminal is not false"
categories=$(desktop_value "$entry" Categories)
for category in Development Electronics; do
  [[ ";$categories" == *";$category;"* ]] || fail "Categories lacks $category"
done
icon=$(desktop_value "$entry" Icon)
[ -f "$src/data/$icon.svg" ] || fail "Icon=$icon but data/$icon.svg does not exist"

echo "PASS: $entry"
