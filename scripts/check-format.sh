#!/usr/bin/env bash
# Fails, naming the files, when a C or C++ source of the repository differs
# from what clang-format makes of it under the root .clang-format.
#   scripts/check-format.sh           # every tracked source
#   clang-format -i <file>            # to put one right
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run -Werror
