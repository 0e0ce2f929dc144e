#!/usr/bin/env bash
# Runs a command in a fresh network namespace that holds nothing but an up
# loopback interface, so nothing it starts can reach past this machine:
#   scripts/loopback-only.sh COMMAND [ARGS...]
# As root it uses `unshare --net`, otherwise a user namespace mapped to root.
# Where neither is possible it says so in one line and runs the command as it
# is; the test harnesses' own address checks still hold. The command finds
# STUDIO_LOOPBACK_ONLY set: 1 inside such a namespace, "unavailable" otherwise.
set -euo pipefail
(($#)) || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

if [[ $(id -u) -eq 0 ]]; then
  namespace=(unshare --net)
else
  namespace=(unshare --user --map-root-user --net)
fi
# `ip` comes from iproute2 (scripts/setup.sh installs it).
lo_up='ip link set lo up'
if command -v unshare >/dev/null && command -v ip >/dev/null && "${namespace[@]}" sh -c "$lo_up" 2>/dev/null; then
  exec "${namespace[@]}" env STUDIO_LOOPBACK_ONLY=1 sh -c "$lo_up && exec \"\$@\"" loopback-only "$@"
fi
echo "loopback-only: cannot make a loopback-only network namespace here (${namespace[*]} failed); running with this machine's network" >&2
STUDIO_LOOPBACK_ONLY=unavailable exec "$@"
