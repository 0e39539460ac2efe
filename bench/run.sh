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

# The trees the walk is timed on (made once, kept in $work).
python3 bench/trees.py "$work" files100k files1m smalldirs100k wide1m deep1000 deep2000

# Peers: bfs and fd (Debian's fd-find) where Debian has them.
if ! command -v bfs >/dev/null 2>&1 || ! command -v fdfind >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get install -y -qq bfs fd-find >/dev/null 2>&1 || true
fi

# Both searches of the demo, as find prints them: each directory with its
# matching names, then every file's full path.
search_with() {
  echo "$1 -L '$2' \\( -type d -printf '\\n  %p' \\) -o \\( \\( -name '*.h' -o -name '*.cpp' \\) -printf '\\n    %f' \\) 2>/dev/null;" \
       "$1 -L '$2' ! -type d -printf '\\n  %p' 2>/dev/null"
}

walk_peers() {
  local target=$1
  local peers=("orvel=$bin/orvel-bench-search '$target'"
               "orvel-1-thread=$bin/orvel-bench-search --threads 0 '$target'"
               "find-L-twice=$(search_with find "$target")"
               "filesystem=$bin/fs-baseline '$target'")
  command -v bfs >/dev/null 2>&1 && peers+=("bfs-L-twice=$(search_with bfs "$target")")
  command -v fdfind >/dev/null 2>&1 && peers+=("fd-L-u-twice=fdfind -L -u . '$target'; fdfind -L -u . '$target'")
  python3 bench/compare.py --runs "$runs" "${peers[@]}"
}

if [ "${BENCH_ONLY:-}" != copy ]; then
  for target in "$root" "$work"/files100k "$work"/files1m "$work"/smalldirs100k "$work"/wide1m \
                "$work"/deep1000 "$work"/deep2000; do
    echo
    echo "Both searches of the demo on $target ($runs runs each, interleaved):"
    walk_peers "$target"
  done
  [ "${BENCH_ONLY:-}" = walk ] && exit 0
fi

big=$work/big.bin
[ -f "$big" ] || head -c $((1024 * 1024 * 1024)) /dev/urandom > "$big"
cat "$big" > /dev/null
echo
echo "Copying a 1 GiB file (page cache warm):"
python3 bench/compare.py --runs "$runs" --prepare "rm -f '$work/copy.bin'; sync" \
  "orvel=$bin/orvel-bench-copy '$big' '$work/copy.bin'" \
  "cp=cp '$big' '$work/copy.bin'" \
  "dd-1M=dd if='$big' of='$work/copy.bin' bs=1M"
echo
echo "File::copy of the same file: to a new target, and over an existing one (which waits for the disk):"
python3 bench/compare.py --runs "$runs" --prepare "rm -f '$work/copy.bin'; sync" \
  "file-copy-new=$bin/orvel-bench-copy --file-copy '$big' '$work/copy.bin'" \
  "cp-new=cp '$big' '$work/copy.bin'"
python3 bench/compare.py --runs "$runs" --prepare "rm -f '$work/copy.bin'; touch '$work/copy.bin'; sync" \
  "file-copy-over=$bin/orvel-bench-copy --file-copy '$big' '$work/copy.bin'" \
  "cp-over=cp '$big' '$work/copy.bin'"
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
