#!/usr/bin/env bash
# Times Directory::removeAll (orvel-bench-remove) against `rm -rf`, each run
# removing a fresh copy (`cp -a`, then `sync`) of the same tree: 200,000
# empty files (2,000 directories of 100), and 50 chains of 1,000 levels (one
# file a level). A run that leaves anything behind stops the script.
# usage: bench/remove.sh   (RUNS=N runs per command, default 9)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-9}
work=${BENCH_WORK:-/tmp/orvel-bench}
mkdir -p "$work"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$PWD/build-release/bench

# The templates, made once and kept in $work as bench/trees.py keeps its trees.
python3 - "$work" <<'PY'
import os, sys
sys.path.insert(0, "bench")
import trees
work = sys.argv[1]
makers = {
    "remove-files200k": lambda root: trees.files(root, 2000, 100),
    "remove-chains50x1000": lambda root: [trees.deep(os.path.join(root, f"chain{c:02d}"), 1000) for c in range(50)],
}
for name, make in makers.items():
    marker = os.path.join(work, f".{name}.complete")
    if not os.path.exists(marker):
        print(f"making {os.path.join(work, name)}", file=sys.stderr)
        make(os.path.join(work, name))
        trees.touch(marker)
PY

fresh=$work/remove-fresh
rm -rf "$fresh"
for template in "$work"/remove-files200k "$work"/remove-chains50x1000; do
  echo
  echo "Removing a fresh copy of $template ($runs runs each, interleaved):"
  python3 bench/compare.py --runs "$runs" \
    --prepare "if [ -e '$fresh' ]; then echo 'left behind: $fresh' >&2; exit 1; fi; cp -a '$template' '$fresh'; sync" \
    "orvel=$bin/orvel-bench-remove '$fresh'" \
    "rm-rf=rm -rf '$fresh'"
  rm -rf "$fresh"
done
