#!/usr/bin/env bash
# Times the demo's two searches against the floor of the walk: a plain C walk
# that does only the kernel work the searches need and prints the same bytes.
# usage: bench/floor.sh FLOOR_C [ROOT...]   (ROOT default: /usr and the 1M-file tree)
#   RUNS=N   runs per command (default 7)
#   LOAD=N   N busy processes beside the runs (default 0)
#   COLD=1   drops the page cache before every run (as root)
set -euo pipefail
cd "$(dirname "$0")/.."
floor_c=${1:?usage: bench/floor.sh FLOOR_C [ROOT...]}
shift
runs=${RUNS:-7}
work=${BENCH_WORK:-/tmp/orvel-bench}
mkdir -p "$work"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$PWD/build-release/bench
floor=$work/floor
cc -O2 -pthread -o "$floor" "$floor_c"
python3 bench/trees.py "$work" files1m
roots=("$@")
[ ${#roots[@]} -gt 0 ] || roots=(/usr "$work/files1m")

busy=()
stop_load() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; }
trap stop_load EXIT
for _ in $(seq "${LOAD:-0}"); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done
prepare=()
[ "${COLD:-}" = 1 ] && prepare=(--prepare "sync; echo 3 > /proc/sys/vm/drop_caches")

for root in "${roots[@]}"; do
  echo
  echo "Both searches on $root ($runs runs each, interleaved; ${LOAD:-0} busy processes${COLD:+, cold cache}):"
  peers=("orvel=$bin/orvel-bench-search '$root'"
         "orvel-1-thread=$bin/orvel-bench-search --threads 0 '$root'"
         "floor-1-thread=$floor -p -2 '$root'"
         "floor-8-threads=$floor -p -2 -t 8 '$root'"
         "floor-8-ordered=$floor -p -2 -o -t 8 '$root'")
  command -v fdfind >/dev/null 2>&1 && peers+=("fd-L-u-twice=fdfind -L -u . '$root'; fdfind -L -u . '$root'")
  python3 bench/compare.py --runs "$runs" "${prepare[@]}" "${peers[@]}"
done
