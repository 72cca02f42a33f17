#!/usr/bin/env bash
# The AppStream metainfo: no error, warning or info from appstreamcli, and its
# newest release is the version the project builds, so a version bump without
# a release entry is caught.
set -euo pipefail
source "$(dirname "$0")/check-common.sh"
src=${1:?usage: check-metainfo.sh SOURCE_DIR}
metainfo=$src/data/io.github.quandel.Lintaro.metainfo.xml

need appstreamcli appstream

# --strict fails on infos too (a missing content rating is one); pedantic hints
# are printed only.
appstreamcli validate --no-net --strict --pedantic "$metainfo" ||
  fail "appstreamcli validate rejected $metainfo"

project_version=$(sed -n 's/^project(Lintaro VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$project_version" ] || fail "no project version in $src/CMakeLists.txt"
# AppStream lists releases newest first.
newest=$(grep -o '<release [^>]*version="[^"]*"' "$metainfo" | head -n 1 |
  sed 's/.*version="\([^"]*\)"/\1/')
[ "$newest" = "$project_version" ] ||
  fail "newest release in the metainfo is '$newest', the project is $project_version"

echo "PASS: $metainfo"
