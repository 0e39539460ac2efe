#!/usr/bin/env bash
# Each release's section of the changelog says what that release holds. For
# every release tag vX.Y.Z: the tagged commit's CMakeLists.txt says X.Y.Z;
# every line of the section "## [X.Y.Z]" was already written at that tag
# (nothing that came after the release is listed under it), and none was
# written by the release before (nothing of an earlier one is listed under it).
set -euo pipefail
cd "$(dirname "$0")/.."
section() {  # section VERSION < CHANGELOG: the entry lines of that version's section
  awk -v version="$1" 'index($0, "## [" version "]") == 1 { on = 1; next } on && /^## \[/ { exit }
                       on && /[^ ]/ && !/^#/' | sort -u
}
tags=$(git tag --list 'v[0-9]*.[0-9]*.[0-9]*' | sort -V)
if [ -z "$tags" ]; then
  # A clone made without tags (--no-tags, some CI checkouts): nothing to hold
  # the sections against here.
  echo "changelog-check: no release tags in this clone (git fetch --tags brings them): skipped"
  exit 0
fi
previous=""
for tag in $tags; do
  version=${tag#v}
  if ! git show "$tag:CMakeLists.txt" | grep -q "^project(orvel VERSION $version "; then
    echo "changelog-check: $tag is not at a commit whose CMakeLists.txt says $version" >&2
    exit 1
  fi
  entries=$(section "$version" <CHANGELOG.md)
  if [ -z "$entries" ]; then
    echo "changelog-check: no section for $version" >&2
    exit 1
  fi
  later=$(comm -23 <(echo "$entries") <(git show "$tag:CHANGELOG.md" | sort -u))
  if [ -n "$later" ]; then
    echo "changelog-check: the section of $version lists what came after $tag:" >&2
    echo "$later" >&2
    exit 1
  fi
  if [ -n "$previous" ]; then
    earlier=$(comm -12 <(echo "$entries") <(git show "$previous:CHANGELOG.md" | sort -u))
    if [ -n "$earlier" ]; then
      echo "changelog-check: the section of $version lists what $previous had released:" >&2
      echo "$earlier" >&2
      exit 1
    fi
  fi
  previous=$tag
done
echo "changelog-check: each release's section holds what came in that release ($(echo $tags))"
