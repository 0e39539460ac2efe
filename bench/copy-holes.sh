#!/usr/bin/env bash
# Times File::copy against cp (which keeps holes and clones where it can) on
# a 1 GiB file holding 4 MiB of data and on a dense 256 MiB file: on the file
# system of BENCH_WORK (ext4 here), and on an XFS image with reflink mounted
# from a loop file (as root, with mkfs.xfs; skipped otherwise). Prints each
# copy's median time and the space it takes.
# usage: bench/copy-holes.sh   (RUNS=N runs per command, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
work=${BENCH_WORK:-/tmp/orvel-bench}
mkdir -p "$work"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$PWD/build-release/bench

# A sparse file: four 1 MiB runs of data spread over 1 GiB; a dense one.
make_files() {
  local dir=$1
  python3 - "$dir" <<'PY'
import os, sys
d = sys.argv[1]
fd = os.open(os.path.join(d, "sparse.img"), os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o644)
chunk = os.urandom(1 << 20)
for i in range(4):
    os.pwrite(fd, chunk, i * (256 << 20) + (100 << 20))
os.ftruncate(fd, 1 << 30)
os.close(fd)
with open(os.path.join(d, "dense.img"), "wb") as out:
    for _ in range(256):
        out.write(os.urandom(1 << 20))
PY
  sync
}

compare_in() {
  local dir=$1 label=$2
  for file in sparse dense; do
    echo
    echo "$label, $file.img ($(du -k --apparent-size "$dir/$file.img" | cut -f1) KiB, $(du -k "$dir/$file.img" | cut -f1) KiB allocated):"
    python3 bench/compare.py --runs "$runs" --prepare "rm -f '$dir/copy.img'; sync" \
      "file-copy=$bin/orvel-bench-copy --file-copy '$dir/$file.img' '$dir/copy.img'" \
      "cp=cp --reflink=auto --sparse=auto '$dir/$file.img' '$dir/copy.img'"
    # Allocated blocks count shared extents too; the file system's used space
    # tells what a clone really takes.
    for how in file-copy cp; do
      rm -f "$dir/copy.img"
      sync
      local before after
      before=$(df -k --output=used "$dir" | tail -1)
      if [ $how = cp ]; then cp --reflink=auto --sparse=auto "$dir/$file.img" "$dir/copy.img"
      else "$bin/orvel-bench-copy" --file-copy "$dir/$file.img" "$dir/copy.img"; fi
      sync
      after=$(df -k --output=used "$dir" | tail -1)
      echo "  $how: $(du -k "$dir/copy.img" | cut -f1) KiB allocated, $((after - before)) KiB more in use"
    done
    rm -f "$dir/copy.img"
  done
}

make_files "$work"
compare_in "$work" "$(df --output=fstype "$work" | tail -1 | tr -d ' ')"
rm -f "$work/sparse.img" "$work/dense.img"

if [ "$(id -u)" -ne 0 ] || ! command -v mkfs.xfs >/dev/null 2>&1; then
  echo; echo "XFS with reflink: skipped (needs root and mkfs.xfs, from xfsprogs)"; exit 0
fi
image=$work/xfs.img
mnt=$work/xfs
truncate -s 2G "$image"
mkfs.xfs -q -f -m reflink=1 "$image"
mkdir -p "$mnt"
if ! mount -o loop "$image" "$mnt" 2>/dev/null; then
  echo; echo "XFS with reflink: skipped (cannot mount a loop image here)"; rm -f "$image"; exit 0
fi
trap 'umount "$mnt"; rm -f "$image"' EXIT
make_files "$mnt"
compare_in "$mnt" "xfs with reflink"
