#!/usr/bin/env bash
# Renders one label sheet and one list report page as PNG pictures (and the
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
