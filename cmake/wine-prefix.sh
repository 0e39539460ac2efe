#!/usr/bin/env bash
# Makes the Wine prefix that the Windows tests run in, starts its wineserver
# for the whole test run, gives it a drive O: on an empty folder, for tests
# that need a drive root of their own, and makes a small tree with link loops
# beside it: programs under Wine cannot make links themselves, but they see these.
# Usage: wine-prefix.sh PREFIX DRIVE_FOLDER LINK_TREE
set -euo pipefail
prefix=$1
drive=$2
links=$3
here=$(dirname "$0")
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEPREFIX=$prefix
mkdir -p "$prefix"

# One persistent wineserver, detached from CTest: a server that each test
# starts itself lingers after it, holding the test's output pipe, and CTest
# waits for it. Its services get no pipe of CTest's either.
"$wineserver" -k >/dev/null 2>&1 || true
setsid "$wineserver" -p </dev/null >/dev/null 2>&1 &
"$here/wine-run.sh" wineboot --init </dev/null >/dev/null 2>&1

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
# For the tree removal: links out of the tree, which go, never what they
# reach. (None to a file: Wine shows such a link as the file itself, and
# removes the file when asked to remove the link.)
mkdir -p "$links/removal/victim/sub" "$links/removal/outside/nested"
echo p > "$links/removal/outside/precious.txt"
echo n > "$links/removal/outside/nested/also.txt"
echo f > "$links/removal/victim/sub/file.txt"
ln -s ../../outside "$links/removal/victim/sub/toOutside"
ln -s ../outside "$links/removal/victim/toOutside"
