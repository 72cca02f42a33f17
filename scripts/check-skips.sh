#!/usr/bin/env bash
# Fails when a QtTest suite ran no test function: every one skipped (its initTestCase
# skipped, as when the fonts a suite compares with are missing, or each function in turn).
# Such a suite passes by its exit code while it has checked nothing. Reads the JUnit
# report that ctest writes with --output-junit, which holds each test's output (the report
# must keep whole outputs: --test-output-size-passed large enough for the longest), or the
# plain text logs that QtTest writes with -o FILE,txt, one suite each (the Windows suites
# under Wine).
# Usage: check-skips.sh REPORT.xml | LOG.txt...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: check-skips.sh REPORT.xml | LOG.txt..." >&2; exit 2; }
for report in "$@"; do
  [ -f "$report" ] || { echo "check-skips: no report $report" >&2; exit 1; }
done
awk '
  function verdict() {
    if (name != "" && totals && ran == 0) {
      printf "%s ran no test function (%d skipped): it checked nothing\n", name, skipped
      bad++
    }
  }
  /<testcase name="/ {
    verdict()
    match($0, /name="[^"]*"/)
    name = substr($0, RSTART + 6, RLENGTH - 7)
    ran = 0; skipped = 0; totals = 0
    next
  }
  /^\*+ Start testing of [^ ]+ \*+/ {
    verdict()
    name = $5
    ran = 0; skipped = 0; totals = 0
    next
  }
  # The test case set-up and clean-up pass even when everything between them skipped.
  /^(PASS|XFAIL) +: / && !/::(initTestCase|cleanupTestCase)\(\)/ { ran++ }
  /^SKIP +: / { skipped++ }
  /^Totals: / { totals = 1 }
  END {
    verdict()
    if (bad) {
      printf "%d suite(s) skipped whole: install what they need (./scripts/setup.sh) and run again\n", bad
      exit 1
    }
  }
' "$@"
