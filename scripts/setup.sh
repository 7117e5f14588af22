#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing, then configures
# and builds into ./build. A second run installs nothing and only rebuilds.
#   scripts/setup.sh             packages + build
#   scripts/setup.sh --deps-only packages only
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libhidapi-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-svg-dev libudev-dev fonts-dejavu-core xvfb xauth x11-utils
  7zip
  libcurl4-openssl-dev libcpp-httplib-dev curl
  dpkg-dev fakeroot file help2man lintian appstream
)

source scripts/install-missing.sh
install_missing "${PACKAGES[@]}"

[ "${1:-}" = "--deps-only" ] && exit 0

BUILD_DIR="${BUILD_DIR:-build}"
# Release, as a packager builds it; warnings are errors in the project's own builds.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_WERROR=ON
cmake --build "$BUILD_DIR" -j"$(nproc)"
