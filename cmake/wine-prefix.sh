#!/usr/bin/env bash
# Makes the Wine prefix that the Windows tests run in, and gives it a drive O:
# on an empty folder, for tests that need a drive root of their own.
# Usage: wine-prefix.sh PREFIX DRIVE_FOLDER
set -euo pipefail
prefix=$1
drive=$2
here=$(dirname "$0")
WINEPREFIX=$prefix "$here/wine-run.sh" wineboot --init
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
WINEPREFIX=$prefix "$wineserver" -w || true
rm -rf "$drive"
mkdir -p "$drive"
ln -sfn "$drive" "$prefix/dosdevices/o:"
