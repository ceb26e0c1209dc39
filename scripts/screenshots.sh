#!/usr/bin/env bash
# Renders the start-up windows, the date controls, the main window over the
# sample data (the sample pack beside the program) at its default size in
# each tool-bar style, the Options dialog, the pages of the export and import
# wizards, the list windows and reference record forms, the folder forms and
# the forms around one storage box to PNG files under
# build/screenshots/, on Qt's offscreen platform (no display needed).
#   scripts/screenshots.sh            # release build
#   scripts/screenshots.sh test       # the sanitizer build
set -euo pipefail
cd "$(dirname "$0")/.."
type="${1:-release}"
scripts/setup.sh "$type"
cmake --build "build/$type" -j "${JOBS:-2}" --target cartavelo_screenshots cartavelo_boxform_shots \
  cartavelo_folder_screenshots cartavelo_list_screenshots
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "build/$type/bin/cartavelo_screenshots" build/screenshots
# The storage box, folder filter, label-name selection, destruction,
# check-out/in and undelete forms over the sample office.
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "build/$type/bin/cartavelo_boxform_shots" build/screenshots
# The folder form, folder search, Create Multiple Folders and the wizard.
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "build/$type/bin/cartavelo_folder_screenshots" build/screenshots
# The list windows and the reference record forms.
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "build/$type/bin/cartavelo_list_screenshots" build/screenshots
