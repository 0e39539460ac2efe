#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# (default 30) from the committed seed corpus. Fails on the first crash or
# broken property. Needs clang and its runtime (Debian: libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}

if ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1 && [ ! -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in wildcard path split joinpattern fullpath; do
  mkdir -p "$work/$target"
  echo "fuzzing $target for ${seconds}s"
  # New inputs go to a scratch corpus; the committed seeds are only read.
  build-fuzz/fuzz/fuzz-$target -max_total_time="$seconds" -max_len=1024 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/$target" "fuzz/corpus/$target" 2>&1 | grep -E "^(stat::number_of_executed_units|==|SUMMARY|property)" || true
  for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$artifact" ] || continue
    echo "fuzz-$target found a failing input ($artifact):"
    od -c "$artifact" | head -8
    exit 1
  done
done
echo "fuzzing: every target ran ${seconds}s without a failure"
