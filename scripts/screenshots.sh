#!/usr/bin/env bash
# Renders every window of the program (the start-up windows, the main window
# over the sample office in each tool-bar style, every form of its commands
# with their pages and states, the report and label windows, the preview and
# the message boxes) to PNG files on Qt's offscreen platform (no display
# needed): at the desktop's font into build/screenshots/default/ and at a
# font 30 % larger into build/screenshots/large/.
#   scripts/screenshots.sh            # release build
#   scripts/screenshots.sh test       # the sanitizer build
set -euo pipefail
cd "$(dirname "$0")/.."
type="${1:-release}"
scripts/setup.sh "$type"
cmake --build "build/$type" -j "${JOBS:-2}" --target cartavelo_screenshots
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"build/$type/bin/cartavelo_screenshots" build/screenshots/default
"build/$type/bin/cartavelo_screenshots" build/screenshots/large 1.3
