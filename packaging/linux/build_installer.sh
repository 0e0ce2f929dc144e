#!/bin/sh
# Builds the self-extracting Linux installer (makeself):
#   build_installer.sh VERSION ARCH PROGRAM OUT_DIR [DEPLOYMENT_CONFIG]
# writes OUT_DIR/corvanthe-studio-VERSION-linux-ARCH.run holding PROGRAM as
# the program, the desktop entry, the six icon sizes and, when given, the
# deployment configuration to install beside the program.
set -eu
[ $# -ge 4 ] || { echo "usage: $0 VERSION ARCH PROGRAM OUT_DIR [DEPLOYMENT_CONFIG]" >&2; exit 2; }
version=$1 arch=$2 program=$3 out_dir=$4 config=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
command -v makeself >/dev/null || { echo "makeself is missing (scripts/setup.sh installs it)" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/payload/icons" "$out_dir"
cp "$here/install.sh" "$stage/install.sh"
chmod 755 "$stage/install.sh"
cp "$program" "$stage/payload/corvanthe-studio"
printf '%s\n' "$version" > "$stage/payload/VERSION"
cp "$root/src/shell/com.corvanthe.studio.desktop" "$stage/payload/"
for size in 16 24 32 48 64 256; do
  cp "$root/ui/public/icons/icon-$size.png" "$stage/payload/icons/$size.png"
done
[ -z "$config" ] || cp "$config" "$stage/payload/corvanthe-studio.json"

out="$out_dir/corvanthe-studio-$version-linux-$arch.run"
makeself --quiet --nox11 "$stage" "$out" "Corvanthe Studio $version" ./install.sh >/dev/null
echo "$out"
