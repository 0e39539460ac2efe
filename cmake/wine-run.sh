#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in the prefix named by
# WINEPREFIX (the build's own, outside the source tree, when run by CTest).
set -euo pipefail
wine=/usr/lib/wine/wine64
command -v "$wine" >/dev/null 2>&1 || wine=$(command -v wine64 || command -v wine)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec "$wine" "$@"
