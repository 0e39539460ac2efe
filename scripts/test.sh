#!/usr/bin/env bash
# Builds and runs the whole test suite: natively, then the Windows build under
# Wine. Installs the cross compiler and Wine (Debian packages) when missing.
# Ends with one line, "test.sh: N passed, N failed, N skipped ...": CTest's
# tests that passed and failed, and the test cases within them that skipped,
# each named above it with its reason.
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
started=$(mktemp)  # older than every test log this run writes
trap 'rm -f "$log" "$started"' EXIT
status=0
cmake --workflow --preset default 2>&1 | tee -a "$log" || status=$?
[ "$status" -eq 0 ] && { cmake --workflow --preset windows 2>&1 | tee -a "$log" || status=$?; }
# CTest ends each run with "N% tests passed, F tests failed out of T".
read -r passed failed < <(awk '/tests passed, [0-9]+ tests? failed out of/ {
    total += $NF; failed += $(NF - 5) } END { print total - failed, failed + 0 }' "$log")

# The cases GoogleTest skipped, from the full output CTest keeps of this run's
# tests: "[  SKIPPED ] Suite.Case (N ms)", the reason on the line after
# "file:line: Skipped".
skips=$(mktemp)
trap 'rm -f "$log" "$started" "$skips"' EXIT
for where in build:natively build-windows:"under Wine"; do
  testlog=${where%%:*}/Testing/Temporary/LastTest.log
  [ -f "$testlog" ] && [ "$testlog" -nt "$started" ] || continue
  awk -v where="${where#*:}" '
    /^[0-9]+\/[0-9]+ Testing: / { test = $3; reason = "" }
    /: Skipped$/ { getline reason }
    /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ {
      printf "  skipped %s: %s %s%s\n", where, test, $4, (reason == "" ? "" : " (" reason ")"); reason = "" }
  ' "$testlog" | sort >>"$skips"
done
skipped=$(grep -c . "$skips" || true)
echo
[ "$skipped" -eq 0 ] || { echo "test.sh: skipped test cases:"; cat "$skips"; }
echo "test.sh: ${passed:-0} passed, ${failed:-0} failed, ${skipped} skipped (natively and under Wine) in ${SECONDS} s"
exit "$status"
