#!/usr/bin/env bash
# The ABI of the shared libraries against the one recorded for the last
# release (abi/, from abidw of abigail-tools, installed from Debian's packages
# where missing). Within the release's major version, a removed function or
# variable, or a changed one (a public type's size or layout among its
# parameters, results or `this`), fails; added ones pass. Once the major
# version moves past the recorded one, nothing of it binds.
# Usage: abi-check.sh BUILD_DIR            check a shared build (RelWithDebInfo: with debug information)
#        abi-check.sh --record BUILD_DIR   record its libraries as the ABI of its version (at a release)
set -euo pipefail
cd "$(dirname "$0")/.."
record=false
if [ "${1:-}" = --record ]; then
  record=true
  shift
fi
build=${1:?usage: abi-check.sh [--record] BUILD_DIR}
if ! command -v abidiff >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq abigail-tools >/dev/null
fi

version=$(sed -n 's/^project(orvel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
library() {  # library NAME: the shared library of that name in the build
  local found
  found=$(find "$build" -name "liborvel_$1.so.*.*.*" -type f | head -n 1)
  [ -n "$found" ] || { echo "abi-check: no shared liborvel_$1 in $build" >&2; exit 1; }
  echo "$found"
}

if $record; then
  for name in filesys filemanager; do
    abidw --no-show-locs --no-corpus-path --no-comp-dir-path --out-file "abi/liborvel_$name.abi" "$(library "$name")"
  done
  echo "$version" >abi/VERSION
  echo "abi-check: recorded the ABI of $version in abi/"
  exit 0
fi

recorded=$(cat abi/VERSION)
if [ "${version%%.*}" -gt "${recorded%%.*}" ]; then
  echo "abi-check: version $version is a new major version: the ABI of $recorded does not bind it"
  exit 0
fi
status=0
for name in filesys filemanager; do
  report=$(abidiff --suppressions abi/suppressions.txt "abi/liborvel_$name.abi" "$(library "$name")" || true)
  # "Functions changes summary: 1 Removed, 2 Changed (...), 3 Added functions", and the
  # same for variables and for symbols without debug information.
  broken=$(grep 'changes summary:' <<<"$report" | grep -E '[1-9][0-9]* (Removed|Changed)' || true)
  if [ -n "$broken" ]; then
    echo "abi-check: liborvel_$name $version breaks the ABI of $recorded:" >&2
    echo "$report" >&2
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "abi-check: liborvel_filesys and liborvel_filemanager $version keep the ABI of $recorded"
exit "$status"
