#!/usr/bin/env bash
# Gives the tests' Wine prefix a drive K: and a share \\orvel-test\share, each
# on a folder of the build's own that holds nothing else, so that removals of
# a volume's root can be tried where a mistake costs nothing. The tests fill
# them and check the mapping before every removal. Beside them, a link to a
# directory, to start a removal on (programs under Wine cannot make links).
# Usage: wine-removal-volumes.sh PREFIX DRIVE_FOLDER SHARE_FOLDER LINK_FOLDER
set -euo pipefail
prefix=$1
drive=$2
share=$3
links=$4
devices="$prefix/dosdevices"
[ -d "$devices" ] || { echo "no Wine prefix at $prefix" >&2; exit 1; }
for folder in "$drive" "$share"; do
  rm -rf "$folder"
  mkdir -p "$folder"
done
ln -sfn "$drive" "$devices/k:"
mkdir -p "$devices/unc/orvel-test"
ln -sfn "$share" "$devices/unc/orvel-test/share"

rm -rf "$links"
mkdir -p "$links/start" "$links/target/sub"
echo p > "$links/target/precious.txt"
echo a > "$links/target/sub/also.txt"
ln -s ../target "$links/start/toTarget"
