#!/bin/sh
# Installer download throughput (against `curl -o` of the same file from the
# same loopback HTTPS server) and CPU time of the download thread per GiB.
# Usage: bench/updater/run.sh [MIB] [ROUNDS]   (runs where only loopback exists)
# Needs a built core: cmake --build --preset release
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build/bench-updater
mkdir -p "$out"
c++ -O2 -std=c++20 -Wall -Wextra -DASIO_STANDALONE -I"$root/src" -o "$out/download_bench" \
  "$root/bench/updater/download_bench.cpp" "$root/build/release/libstudio_core.a" \
  $(pkg-config --cflags --libs libcurl openssl gio-2.0 libbrotlidec libbrotlienc icu-uc) -lpthread
exec "$root/scripts/loopback-only.sh" "$out/download_bench" "$root/tests/tools/loopback_http_server.py" "${1:-512}" "${2:-3}"
