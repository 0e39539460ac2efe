#!/usr/bin/env bash
# Builds a release build and times Orvel against its peers on real trees and
# files. Usage: bench/run.sh [ROOT]   (default ROOT: /usr)
# Set RUNS to change the number of runs per command (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-/usr}
runs=${RUNS:-5}
work=${BENCH_WORK:-/tmp/orvel-bench}
mkdir -p "$work"

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$PWD/build-release/bench

# A generated tree of 100,000 files: 1,000 directories of 100 files each.
tree=$work/tree
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(1000):
    directory = os.path.join(root, f"group{d // 100:02d}", f"dir{d:04d}")
    os.makedirs(directory, exist_ok=True)
    for f in range(100):
        suffix = (".h", ".cpp", ".txt", "")[f % 4]
        open(os.path.join(directory, f"file{f:03d}{suffix}"), "w").close()
open(os.path.join(root, ".complete"), "w").close()
PY
fi

search_find() {
  echo "find -L '$1' \\( -type d -printf '\\n  %p' \\) -o \\( \\( -name '*.h' -o -name '*.cpp' \\) -printf '\\n    %f' \\); find -L '$1' ! -type d -printf '\\n  %p'"
}

for target in "$root" "$tree"; do
  echo
  echo "Both searches of the demo on $target ($runs runs each, interleaved):"
  python3 bench/compare.py --runs "$runs" \
    "orvel=$bin/orvel-bench-search '$target'" \
    "find-L=$(search_find "$target")" \
    "filesystem=$bin/fs-baseline '$target'" \
    "fs-as-orvel=$bin/fs-baseline --passes-as-orvel '$target'"
done

big=$work/big.bin
[ -f "$big" ] || head -c $((1024 * 1024 * 1024)) /dev/urandom > "$big"
cat "$big" > /dev/null
echo
echo "Copying a 1 GiB file (page cache warm):"
python3 bench/compare.py --runs "$runs" --prepare "rm -f '$work/copy.bin'; sync" \
  "orvel=$bin/orvel-bench-copy '$big' '$work/copy.bin'" \
  "cp=cp '$big' '$work/copy.bin'" \
  "dd-1M=dd if='$big' of='$work/copy.bin' bs=1M"
rm -f "$work/copy.bin"

lines=$work/lines.txt
[ -f "$lines" ] || python3 -c "
import sys
with open(sys.argv[1], 'w') as out:
    for i in range(10_000_000):
        out.write(f'line {i:08d} of text\n')
" "$lines"
cat "$lines" > /dev/null
echo
echo "Reading a $(($(stat -c %s "$lines") / 1000000)) MB text file of short lines:"
python3 bench/compare.py --runs "$runs" \
  "orvel=$bin/orvel-bench-lines '$lines'" \
  "getline=$bin/getline-baseline '$lines'" \
  "getline-new=$bin/getline-baseline --fresh-string '$lines'"

if [ -x "$bin/orvel-microbench" ]; then
  echo
  echo "Text operations (Google Benchmark):"
  "$bin/orvel-microbench" --benchmark_min_time=0.2
fi
