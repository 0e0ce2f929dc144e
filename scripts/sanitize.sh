#!/usr/bin/env bash
# Builds the core, studio-bridge and the native tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, preset sanitize, build/sanitize) and runs
# the native tests there. Fails on any failed test and on any sanitizer report,
# leaks included, from the test program or from a studio-bridge it started
# (whose exit status a test may not look at): each report goes to a file in
# build/sanitize/sanitizer-reports/, which this prints.
#   scripts/sanitize.sh [--no-build] [CTEST ARGS...]
# The test command builds first and runs with --no-build where only loopback exists.
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
if [[ ${1:-} == --no-build ]]; then build=0; shift; fi

if ((build)); then
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize
fi

reports=build/sanitize/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
ctest --preset sanitize "$@" || status=$?

shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]})); then
  for report in "${found[@]}"; do
    echo "--- $report" >&2
    cat "$report" >&2
  done
  echo "sanitize: ${#found[@]} sanitizer report(s)" >&2
  ((status)) || status=1
fi
exit $status
