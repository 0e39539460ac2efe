#!/usr/bin/env bash
# Builds and runs the whole test suite: natively, then the Windows build under
# Wine. Installs the cross compiler and Wine (Debian packages) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1 || missing+=(wine64)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  echo "installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Each suite's own summary, then one line for both.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
cmake --workflow --preset default 2>&1 | tee -a "$log" || status=$?
[ "$status" -eq 0 ] && { cmake --workflow --preset windows 2>&1 | tee -a "$log" || status=$?; }
# CTest ends each run with "N% tests passed, F tests failed out of T".
read -r passed failed < <(awk '/tests passed, [0-9]+ tests? failed out of/ {
    total += $NF; failed += $(NF - 5) } END { print total - failed, failed + 0 }' "$log")
echo
echo "test.sh: ${passed:-0} passed, ${failed:-0} failed (natively and under Wine) in ${SECONDS} s"
exit "$status"
