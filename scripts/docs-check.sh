#!/usr/bin/env bash
# Builds the API reference of the installed headers with Doxygen (installed
# from Debian's packages where missing) and fails on any warning.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v doxygen >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq doxygen >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
{ cat Doxyfile; echo "OUTPUT_DIRECTORY = $out"; echo "WARN_LOGFILE = $out/warnings.txt"; } > "$out/Doxyfile"
doxygen "$out/Doxyfile" >/dev/null
warnings=$(grep -c . "$out/warnings.txt" || true)
if [ "$warnings" -ne 0 ]; then
  cat "$out/warnings.txt" >&2
  echo "docs-check: $warnings Doxygen warnings" >&2
  exit 1
fi
# Each class shows the include form users write.
if ! grep -q '#include &lt;<a [^>]*>orvel/filemanager/FileMgr.h</a>&gt;' "$out/html/classFileManager_1_1FileMgr.html"; then
  echo "docs-check: the reference does not show <orvel/filemanager/FileMgr.h>" >&2
  exit 1
fi
echo "docs-check: the installed headers documented, 0 warnings, included as <orvel/...>"

# The libraries' sources alone, without the Doxyfile, configure (Doxygen
# installed), with no docs target and a message that says why.
bare=$out/bare
mkdir -p "$bare"
git ls-files -z CMakeLists.txt cmake filesys filemanager | xargs -0 cp --parents -t "$bare"
cmake -S "$bare" -B "$bare/build" -G Ninja -DORVEL_BUILD_TESTS=OFF -DORVEL_BUILD_DEMO=OFF -DORVEL_BUILD_EXAMPLES=OFF \
  >"$out/bare.log" 2>&1 || { cat "$out/bare.log" >&2; echo "docs-check: the sources without a Doxyfile do not configure" >&2; exit 1; }
grep -q "No Doxyfile in $bare: no docs target" "$out/bare.log" ||
  { echo "docs-check: no message says why there is no docs target" >&2; exit 1; }
echo "docs-check: the libraries' sources without a Doxyfile configure, without a docs target"
