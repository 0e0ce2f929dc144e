# Sourced by the project's scripts: puts the project's own Node.js (installed by
# scripts/setup.sh into .tools/node when the machine's is too old for the page
# build) first on PATH. Without it the machine's Node.js is used.
STUDIO_NODE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node"
if [[ -x $STUDIO_NODE_DIR/bin/node && :$PATH: != *":$STUDIO_NODE_DIR/bin:"* ]]; then
  export PATH="$STUDIO_NODE_DIR/bin:$PATH"
fi
