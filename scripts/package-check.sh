#!/usr/bin/env bash
# Proves that a project outside this tree can use Orvel: installs a build into
# a temporary prefix, builds the examples against it with find_package(orvel)
# and runs one, builds a program with pkg-config, and builds one that takes
# the source tree in with add_subdirectory.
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
mkdir -p "$work/outer"
cat > "$work/outer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(outer LANGUAGES CXX)
add_subdirectory("$PWD" orvel)
add_executable(outer main.cpp)
target_link_libraries(outer PRIVATE orvel::filesys)
CMAKE
cp "$work/hello.cpp" "$work/outer/main.cpp"
cmake -S "$work/outer" -B "$work/outer/build" -G Ninja >/dev/null
cmake --build "$work/outer/build" >/dev/null
[ "$("$work/outer/build/outer")" = txt ]
echo "package-check: find_package(orvel), pkg-config and add_subdirectory all work"
