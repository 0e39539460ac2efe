#!/usr/bin/env bash
# Makes the Wine prefix that the Windows tests run in, gives it a drive O: on
# an empty folder, for tests that need a drive root of their own, and makes a
# small tree with link loops beside it: programs under Wine cannot make links
# themselves, but they see these.
# Usage: wine-prefix.sh PREFIX DRIVE_FOLDER LINK_TREE
set -euo pipefail
prefix=$1
drive=$2
links=$3
here=$(dirname "$0")
WINEPREFIX=$prefix "$here/wine-run.sh" wineboot --init
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
WINEPREFIX=$prefix "$wineserver" -w || true
rm -rf "$drive"
mkdir -p "$drive"
ln -sfn "$drive" "$prefix/dosdevices/o:"

rm -rf "$links"
mkdir -p "$links/top/a" "$links/top/b"
echo x > "$links/top/a/inside.h"
echo x > "$links/top/b/other.h"
ln -s .. "$links/top/a/up"
ln -s . "$links/top/a/self"
ln -s ../b "$links/top/a/toB"
