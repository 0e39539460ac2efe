#!/usr/bin/env bash
# Proves the installed package works for a project outside this tree: installs
# a build into a temporary prefix, builds the examples against it with
# find_package(orvel) and runs one, then builds a program with pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S examples -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/examples" >/dev/null
"$work/examples/total-size" examples "*.cpp"

cat > "$work/hello.cpp" <<'CPP'
#include <iostream>
#include "filesys/Path.h"
int main() { std::cout << FileSys::Path::extension("Hello.TXT") << '\n'; }
CPP
# shellcheck disable=SC2046
c++ "$work/hello.cpp" -o "$work/hello" $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs orvel)
[ "$("$work/hello")" = txt ]
echo "package-check: find_package(orvel) and pkg-config both work from $work/prefix"
