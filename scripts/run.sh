#!/usr/bin/env bash
# Sets up, builds (Release) and starts Corvanthe Studio. The program looks for
# the robot workspace from the folder it starts in, so it starts in the folder
# this script was called from, never in the source checkout.
set -euo pipefail
start_folder=$PWD
source_root=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_root"
scripts/setup.sh
source scripts/node-env.sh  # the Node.js that set-up chose, for every page step
cmake --preset release
cmake --build --preset release --target corvanthe-studio
cd "$start_folder"
exec "$source_root/build/release/corvanthe-studio" "$@"
