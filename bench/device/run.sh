#!/bin/sh
# Builds and runs the inspection benchmark against a build of the native core.
# Usage: bench/device/run.sh [BUILD_DIR]   (default build/release; needs
# studio-bridge and libstudio_core.a there); runs where only loopback exists
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
out=$root/build/bench-device
mkdir -p "$out"
c++ -O2 -std=c++20 -Wall -Wextra -DASIO_STANDALONE -I"$root/src" -I"$root/tests/native" \
  -DSTUDIO_BRIDGE_PATH="\"$build/studio-bridge\"" \
  -o "$out/device_bench" "$root/bench/device/device_bench.cpp" "$root/tests/native/support/bridge_client.cpp" \
  "$root/tests/native/support/loopback_guard.cpp" "$build/libstudio_core.a" -lcurl -lgtest -lpthread
exec "$root/scripts/loopback-only.sh" "$out/device_bench"
