#!/usr/bin/env bash
# Sets up, builds (Release) and starts Corvanthe Studio.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/node-env.sh  # the Node.js that set-up chose, for every page step
cmake --preset release
cmake --build --preset release
exec build/release/corvanthe-studio "$@"
