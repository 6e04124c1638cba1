#!/bin/sh
# Saves pictures of kv-explorer's main window and of its dialogs, in German
# and in English, into docs/screenshots (drawn offscreen, no display needed).
#
#   scripts/screenshots.sh [build-folder]     default: build
#
# JOBS sets the number of parallel build jobs (default 2).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out="$root/docs/screenshots"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "${JOBS:-2}" --target explorer_screenshots kv-explorerEng

mkdir -p "$out"
QT_QPA_PLATFORM=offscreen "$build/bin/explorer_screenshots" "$out"
cmake --build "$build" -j "${JOBS:-2}" --target dialog_screenshots; QT_QPA_PLATFORM=offscreen "$build/bin/dialog_screenshots" "$out"
