#!/bin/sh
# The size totallers (examples/TotalSize.cpp and the README's) on a tree of
# links, against `find -P`: each regular file's bytes once, no link followed.
#
#   check-totals.sh TOTAL_SIZE README_TOTALLER WORK_DIRECTORY
set -eu
example=$1
readme=$2
work=$3

rm -rf "$work"
mkdir -p "$work/src/sub" "$work/outside"
printf '%0100d' 0 >"$work/src/a.cpp"
printf '%050d' 0 >"$work/src/b.h"
printf '%030d' 0 >"$work/src/sub/c.cpp"
printf '%07d' 0 >"$work/src/notes.txt"
printf '%01000d' 0 >"$work/outside/big.cpp"
ln -s a.cpp "$work/src/toA.cpp"
ln -s sub "$work/src/subLink"
ln -s missing.h "$work/src/broken.h"
ln -s ../outside "$work/src/outLink"
ln -s ../outside/big.cpp "$work/src/outFile.cpp"
ln -s . "$work/src/loop"

failed=0
# check WHAT EXPECTED ACTUAL
check() {
    if [ "$2" = "$3" ]; then
        echo "ok: $1: $3"
    else
        echo "FAILED: $1: expected \"$2\", got \"$3\""
        failed=1
    fi
}

cd "$work"
bytes=$(find -P src -type f \( -name '*.cpp' -o -name '*.h' \) -exec cat {} + | wc -c | tr -d ' ')
files=$(find -P src -type f \( -name '*.cpp' -o -name '*.h' \) | wc -l | tr -d ' ')
check "total-size src *.cpp *.h" "$bytes bytes in $files files" "$("$example" src '*.cpp' '*.h')"
check "the README's totaller" "$bytes bytes" "$("$readme")"

bytes=$(find -P src -type f -exec cat {} + | wc -c | tr -d ' ')
files=$(find -P src -type f | wc -l | tr -d ' ')
check "total-size src" "$bytes bytes in $files files" "$("$example" src)"
exit $failed
