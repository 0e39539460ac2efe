#!/usr/bin/env bash
# Stops the wineserver of the tests' prefix, and with it every Wine service.
# Usage: wine-stop.sh PREFIX
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
WINEPREFIX=$1 "$wineserver" -k >/dev/null 2>&1 || true
