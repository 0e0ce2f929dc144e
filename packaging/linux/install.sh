#!/bin/sh
# Runs inside the self-extracting installer: installs Corvanthe Studio for the
# current user. The program goes under ~/.local/opt/corvanthe-studio, the
# desktop entry and the icons under ~/.local/share. With "/SILENT" it asks
# nothing and starts the installed program when done.
set -eu

silent=no
for arg in "$@"; do
  case "$arg" in
    /SILENT | /silent | --silent) silent=yes ;;
  esac
done

payload=$(cd "$(dirname "$0")" && pwd)/payload
: "${HOME:?HOME is not set}"
prefix="$HOME/.local/opt/corvanthe-studio"
share="$HOME/.local/share"
version=$(cat "$payload/VERSION")

if [ "$silent" = no ] && [ -t 0 ]; then
  printf 'Install Corvanthe Studio %s into %s? [Y/n] ' "$version" "$prefix"
  read -r answer || answer=n
  case "$answer" in
    '' | y | Y | yes | Yes) ;;
    *) echo "Nothing was installed."; exit 1 ;;
  esac
fi

# Each file is written beside its place and then renamed over it, so a copy
# that is running keeps its open files and never sees half a file. It is
# written readable by its owner alone and only then given its mode.
place() { # source destination mode
  mkdir -p "$(dirname "$2")"
  tmp="$2.new.$$"
  (umask 077 && cp "$1" "$tmp")
  chmod "$3" "$tmp"
  mv -f "$tmp" "$2"
}

place "$payload/corvanthe-studio" "$prefix/corvanthe-studio" 755
place "$payload/VERSION" "$prefix/VERSION" 644
# A deployment configuration comes with the installer only when it was built
# with one; an installed one is kept otherwise. It may hold the access key
# secret: only the user may read it.
if [ -f "$payload/corvanthe-studio.json" ]; then
  place "$payload/corvanthe-studio.json" "$prefix/corvanthe-studio.json" 600
fi
for icon in "$payload"/icons/*.png; do
  size=$(basename "$icon" .png)
  place "$icon" "$share/icons/hicolor/${size}x${size}/apps/com.corvanthe.studio.png" 644
done
entry="$payload/com.corvanthe.studio.desktop.$$"
sed "s|^Exec=.*|Exec=\"$prefix/corvanthe-studio\"|" "$payload/com.corvanthe.studio.desktop" > "$entry"
place "$entry" "$share/applications/com.corvanthe.studio.desktop" 644
rm -f "$entry"

# Menus and icon themes pick the new files up sooner with their caches renewed.
if command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -t "$share/icons/hicolor" >/dev/null 2>&1 || true
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$share/applications" >/dev/null 2>&1 || true
fi

echo "Corvanthe Studio $version is installed in $prefix."
if [ "$silent" = yes ]; then
  # The update that started this installer has ended; start the new version.
  if command -v setsid >/dev/null 2>&1; then
    setsid "$prefix/corvanthe-studio" </dev/null >/dev/null 2>&1 &
  else
    nohup "$prefix/corvanthe-studio" </dev/null >/dev/null 2>&1 &
  fi
fi
