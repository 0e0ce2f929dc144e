#!/usr/bin/env bash
# Sets up, builds (Release) and runs every test: native, page units, browser
# end-to-end and the real window under Xvfb, then the native tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of every
# fuzz target. Set-up and build need the package registries; the tests themselves
# run where only loopback exists.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/node-env.sh  # the Node.js that set-up chose, for every page step
scripts/check-format.sh    # the C++ layout .clang-format gives
cmake --preset release
cmake --build --preset release
cmake --preset fuzz
cmake --build --preset fuzz --target fuzz-targets
cmake --preset sanitize
cmake --build --preset sanitize
# The test phase: a fresh network namespace (unshare --net) holding only an up loopback.
scripts/loopback-only.sh bash -c 'set -euo pipefail
ctest --preset release
scripts/sanitize.sh --no-build
(cd ui && npm test)
scripts/fuzz.sh --no-build 45'
