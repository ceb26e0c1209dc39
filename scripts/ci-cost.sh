#!/usr/bin/env bash
# What a clean CI run costs: clones the repository's committed HEAD into a
# fresh folder, runs .ci/run there as CI does (CI=true, no standard input)
# with the compiler cache off, and prints its CPU seconds and wall time.
#   scripts/ci-cost.sh [folder]     the clone goes to folder (default: a new
#                                   folder under /tmp, removed afterwards)
# To see what a smaller machine pays, run it on fewer cores:
#   taskset -c 0,1 scripts/ci-cost.sh
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

keep=1
work="${1:-}"
if [ -z "$work" ]; then
  work="$(mktemp -d /tmp/ci-cost.XXXXXX)"
  keep=0
fi
rm -rf "$work/clone"
git clone -q "$repo" "$work/clone"
cd "$work/clone"

log="$work/ci.log"
times="$work/time.txt"
status=0
CI=true CCACHE_DISABLE=1 /usr/bin/time -f "%e %U %S" -o "$times" bash .ci/run </dev/null >"$log" 2>&1 || status=$?
read -r wall user sys < <(tail -n 1 "$times")  # a failed run adds a line before

echo "commit:      $(git rev-parse --short HEAD)"
echo "cores:       $(nproc)"
echo ".ci/run:     exit $status, log in $log"
grep -E "tests passed|tests failed" "$log" | sed 's/^/             /' || true
awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
  printf "wall time:   %.0f s (%.1f min)\n", w, w / 60
  printf "CPU time:    %.0f s (user %.0f s, system %.0f s)\n", u + s, u, s
}'
if [ "$keep" -eq 0 ] && [ "$status" -eq 0 ]; then rm -rf "$work"; fi
exit "$status"
