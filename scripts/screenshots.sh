#!/usr/bin/env bash
# Renders the start-up windows, the date controls, the main window in each
# tool-bar style, the Options dialog, the list windows and the reference
# record forms to PNG files under
# build/screenshots/, on Qt's offscreen platform (no display needed).
#   scripts/screenshots.sh            # release build
#   scripts/screenshots.sh test       # the sanitizer build
set -euo pipefail
cd "$(dirname "$0")/.."
type="${1:-release}"
scripts/setup.sh "$type"
cmake --build "build/$type" -j "${JOBS:-2}" --target cartavelo_screenshots cartavelo_list_screenshots
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "build/$type/bin/cartavelo_screenshots" build/screenshots
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "build/$type/bin/cartavelo_list_screenshots" build/screenshots
