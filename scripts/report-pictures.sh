#!/usr/bin/env bash
# Renders label sheets, a list report page and, on the sample office, the box
# contents report and a folder-label sheet as PNG pictures (and the
# PDFs they come from) into build/pictures, for people to look at.
#   scripts/report-pictures.sh [build folder]     default build/release
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ ! -f "$build/build.ninja" ]; then
  scripts/setup.sh release
  build=build/release
fi
cmake --build "$build" -j2 --target ReportPictures
QT_QPA_PLATFORM=offscreen "$build/bin/ReportPictures" "$build/bin/Label Plugins" build/pictures
