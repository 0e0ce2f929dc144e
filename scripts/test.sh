#!/usr/bin/env bash
# Sets up, builds (Release) and runs every test: native, page units, browser
# end-to-end and the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release
cmake --build --preset release
ctest --preset release
(cd ui && npm test)
