#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing) and
# configures one build tree.
#   scripts/setup.sh            install packages only
#   scripts/setup.sh release    also configure build/release (optimised program build)
#   scripts/setup.sh test       also configure build/test (clang sanitizer test build, with
#                               the libFuzzer targets on the same objects)
#   scripts/setup.sh tsan       also configure build/tsan (ThreadSanitizer build of the
#                               engine library's thread and lock tests)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ make ccache pkg-config
  clang clang-format libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libicu-dev libsqlite3-dev libssl-dev
  qt6-base-dev libzip-dev libexpat1-dev libcurl4-openssl-dev
  fonts-dejavu-core fonts-wqy-microhei poppler-utils
  python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

case "${1:-}" in
  release)
    # Warnings are errors in the test build, which CI compiles; the program
    # build is gcc, which CI does not run, so a warning only gcc gives is
    # shown here but does not stop a user's build.
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARTAVELO_WERROR=OFF "${launcher[@]}" >/dev/null ;;
  test)
    # The compilers are named, not taken from CC and CXX, so that a tree
    # configured with other ones is configured anew.
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCARTAVELO_SANITIZE=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null ;;
  tsan)
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCARTAVELO_TSAN=ON "${launcher[@]}" >/dev/null ;;
  "") ;;
  *) echo "unknown build kind: $1" >&2; exit 2 ;;
esac
