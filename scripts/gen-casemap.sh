#!/usr/bin/env bash
# Regenerates engine/lib/CaseMapTable.inc from ICU (needs libicu-dev). The
# table is frozen: it was generated once and is committed; run this only to
# inspect what a newer ICU would produce, never to replace the committed
# table of a released engine.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 -o "$work/GenCaseMap" scripts/GenCaseMap.cpp $(pkg-config --cflags --libs icu-uc)
"$work/GenCaseMap" > "${1:-engine/lib/CaseMapTable.inc}"
