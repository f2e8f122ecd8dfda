#!/usr/bin/env bash
# Installs the build into a temporary prefix and starts the program the way
# the desktop does: the Exec line of the installed entry, found on PATH.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/ombrel share/ombrel/ombrel-help.html \
         share/icons/hicolor/32x32/apps/ombrel.png share/icons/hicolor/64x64/apps/ombrel.png \
         share/applications/ombrel.desktop; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

entry=$prefix/share/applications/ombrel.desktop
grep -qx 'Type=Application' "$entry" || { echo "entry is not an application"; exit 1; }
grep -qx 'Icon=ombrel' "$entry" || { echo "entry names another icon"; exit 1; }
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -n "$exec_line" ] || { echo "entry has no Exec line"; exit 1; }

# The program runs until it is stopped: still running after a few seconds
# means it started, and its first start writes the settings file beside it.
set +e
PATH="$prefix/bin:$PATH" QT_QPA_PLATFORM=offscreen timeout 3 $exec_line
rc=$?
set -e
[ $rc -eq 124 ] || { echo "the program ended by itself with $rc"; exit 1; }
grep -q '^\[settings\]' "$prefix/bin/ombrel.ini" || { echo "no settings file beside the program"; exit 1; }
echo "installed copy started from its desktop entry"
