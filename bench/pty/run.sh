#!/bin/sh
# Builds and runs the terminal-session benchmark against a built studio-bridge.
# Usage: bench/pty/run.sh [STUDIO_BRIDGE] [MIB]   (runs where only loopback exists)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
bridge=${1:-$root/build/release/studio-bridge}
out=$root/build/bench-pty
mkdir -p "$out"
c++ -O2 -std=c++20 -Wall -Wextra -o "$out/pty_bench" "$root/bench/pty/pty_bench.cpp"
exec "$root/scripts/loopback-only.sh" "$out/pty_bench" "$bridge" "${2:-64}"
