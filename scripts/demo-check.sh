#!/usr/bin/env bash
# Runs the README's demo command exactly as the README writes it, from the top
# of this tree, and checks that it gives what the README shows: the two
# searches of this project and nothing outside it, every directory listed, exit
# status 0. Before it runs the demo it refuses a tree holding a link that
# leads out of it to a directory (a Wine prefix's dosdevices/z:, which leads
# to /, say): the demo would walk wherever that leads.
# Usage: demo-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)

command=$(sed -n 's/^    \(cmake --preset default && .*orvel-demo\)$/\1/p' README.md)
if [ -z "$command" ]; then
  echo "demo-check: the README's demo command is not where it was" >&2
  exit 1
fi

escapes=$(find "$root" -path "$root/.git" -prune -o -type l -print | while read -r link; do
  target=$(readlink -f "$link" || true)
  if [ -d "$target" ] && [ "$target" != "$root" ] && [ "${target#"$root"/}" = "$target" ]; then
    echo "  $link -> $target"
  fi
done)
if [ -n "$escapes" ]; then
  echo "demo-check: links in the tree lead out of it; the demo would walk them:" >&2
  echo "$escapes" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
(eval "$command") >"$work/out" 2>"$work/err" </dev/null || status=$?
# The build's own lines come first; the demo's begin at its title.
sed -n '/^  Orvel - Demonstrating FileMgr$/,$p' "$work/out" >"$work/listing"
fail() { echo "demo-check: $*" >&2; head -n 20 "$work/err" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "the demo command exited with $status"
[ ! -s "$work/err" ] || fail "the demo wrote to standard error"
[ "$(grep -c '^  file search complete$' "$work/listing")" -eq 2 ] || fail "not two searches"
grep -qx '  Base class behavior' "$work/listing" && grep -qx '  Derived class behavior' "$work/listing" ||
  fail "the titles are missing"
grep -qx "  $root/filesys" "$work/listing" || fail "the base search did not list $root/filesys"
grep -qx "  $root/README.md" "$work/listing" || fail "the derived search did not list $root/README.md"
outside=$(grep '^  /' "$work/listing" | grep -v -e "^  $root\$" -e "^  $root/" | head -n 5 || true)
[ -z "$outside" ] || fail "the demo listed paths outside $root: $outside"
echo "demo-check: the README's demo command lists this project alone ($(grep -c . "$work/listing") lines, exit 0)"
