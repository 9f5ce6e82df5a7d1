#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a scratch root (no root rights
# needed) and runs the programs from there: --version, --help, and a segmentation of the phantom.
# Checks the licence files installed and the Homepage field (the build's ORVANE_HOME_PAGE).
#   check_package.sh BUILD PHANTOM SOURCE PYTHON --home-page=ADDRESS
set -euo pipefail
build=$1 phantom=$2 source=$3 python=$4 home_page=${5#--home-page=}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack -G DEB -C Release --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/orvane_*.deb)
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt5widgets5 libinsighttoolkit5.2 libopencv-core406; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends"; exit 1; }
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/orvane usr/bin/orvane-segment usr/lib/orvane/orvane-read usr/lib/orvane/orvane-read-volume \
         usr/share/applications/orvane.desktop \
         usr/share/icons/hicolor/48x48/apps/orvane.png usr/share/icons/hicolor/scalable/apps/orvane.svg \
         usr/share/man/man1/orvane.1.gz usr/share/man/man1/orvane-segment.1.gz \
         usr/share/doc/orvane/copyright usr/share/doc/orvane/LICENSE \
         usr/share/doc/orvane/README.md; do
  [ -e "$root/$f" ] || { echo "missing in the package: $f"; exit 1; }
done

doc="$root/usr/share/doc/orvane"
cmp "$doc/copyright" "$source/packaging/copyright"
"$python" "$source/tests/packaging/check_copyright.py" "$doc/copyright"
grep -q '^License: Apache-2.0$' "$doc/copyright" || { echo "copyright names no Apache-2.0"; exit 1; }
cmp "$doc/LICENSE" "$source/LICENSE"
grep -q '^ *Apache License$' "$doc/LICENSE" && grep -q 'Version 2.0, January 2004' "$doc/LICENSE" \
  || { echo "LICENSE is not the Apache License 2.0"; exit 1; }
if [ -f /usr/share/common-licenses/Apache-2.0 ]; then
  cmp "$doc/LICENSE" /usr/share/common-licenses/Apache-2.0
fi
homepage=$(dpkg-deb -f "$deb" Homepage)
[ "$homepage" = "$home_page" ] || { echo "Homepage '$homepage', not '$home_page'"; exit 1; }

[ "$("$root/usr/bin/orvane-segment" --version)" = "orvane-segment $version" ]
[ "$("$root/usr/bin/orvane" --version)" = "orvane $version" ]
"$root/usr/bin/orvane" --help | grep -q 'FILE'

"$phantom" "$scratch/chest-phantom.hdr" --seed 1 >/dev/null
"$root/usr/bin/orvane-segment" "$scratch/chest-phantom.hdr" -o "$scratch/lungs.hdr" --quiet \
  > "$scratch/stdout.txt"
grep -q '^Lung field volume = ' "$scratch/stdout.txt" || { cat "$scratch/stdout.txt"; exit 1; }
[ -s "$scratch/lungs.img" ]
echo "ok: $deb ($version)"
cat "$scratch/stdout.txt"
