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

mkdir -p "$out_dir"
# The deployment configuration may hold the access key secret: everything
# made here, the installer included, is readable by its owner alone.
umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
mkdir -p "$stage/payload/icons" "$work/tmp"
cp "$here/install.sh" "$stage/install.sh"
chmod 700 "$stage/install.sh"
cp "$program" "$stage/payload/corvanthe-studio"
printf '%s\n' "$version" > "$stage/payload/VERSION"
cp "$root/src/shell/com.corvanthe.studio.desktop" "$stage/payload/"
for size in 16 24 32 48 64 256; do
  cp "$root/ui/public/icons/icon-$size.png" "$stage/payload/icons/$size.png"
done
[ -z "$config" ] || install -m 600 "$config" "$stage/payload/corvanthe-studio.json"

out="$out_dir/corvanthe-studio-$version-linux-$arch.run"
# makeself keeps its work files (the packed payload among them) in TMPDIR.
TMPDIR="$work/tmp" makeself --quiet --nox11 --gzip --header "$here/installer_header.sh" \
  "$stage" "$out" "Corvanthe Studio $version" ./install.sh >/dev/null
chmod 700 "$out"
echo "$out"
