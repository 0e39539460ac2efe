#!/usr/bin/env bash
# clang-tidy over the library and the search with the project's .clang-tidy;
# fails on any finding. Usage: scripts/tidy.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=(filesys/*.cpp filesys/detail/HeldDirectories.cpp filesys/detail/OpenListing.cpp filesys/detail/DescriptorBudget.cpp filesys/platform/Wildcard.cpp filesys/platform/LexicalPath.cpp filemanager/*.cpp)
[ "$(uname)" = Linux ] && files+=(filesys/platform/Posix*.cpp filesys/detail/TreeRemoval.cpp)
findings=$(clang-tidy -p "$build" --quiet "${files[@]}" 2>/dev/null | grep -E '(warning|error):' || true)
if [ -n "$findings" ]; then
  echo "$findings"
  exit 1
fi
echo "tidy: ${#files[@]} files clean"
