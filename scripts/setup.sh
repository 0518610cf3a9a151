#!/bin/sh
# Builds areastamp on a fresh Debian or Ubuntu machine, installing the build
# tools it lacks first (apt-get, through sudo when not root).
#
#   sh scripts/setup.sh example   build the program and run it on examples/
#   sh scripts/setup.sh test      build and run all tests
#
# The example needs no test framework; the tests need GoogleTest and the
# system's time zone data, and fail when they cannot be built.
set -eu
cd "$(dirname "$0")/.."

case "${1:-}" in
  example) packages="cmake ninja-build g++" ;;
  test) packages="cmake ninja-build g++ libgtest-dev tzdata" ;;
  *)
    echo "usage: sh scripts/setup.sh example|test" >&2
    exit 2
    ;;
esac

missing=""
if command -v dpkg >/dev/null 2>&1; then
  for p in $packages; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
  done
else
  command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
  command -v ninja >/dev/null 2>&1 || missing="$missing ninja-build"
  command -v c++ >/dev/null 2>&1 || missing="$missing g++"
fi
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    sudo=""
  elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    sudo="none"
  fi
  if [ "$sudo" = none ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "areastamp: please install:$missing" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! { $sudo apt-get update -qq &&
    $sudo apt-get install -y -qq --no-install-recommends $missing; } >&2; then
    echo "areastamp: could not install:$missing" >&2
    exit 1
  fi
fi

case "$1" in
  example)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DAREASTAMP_TESTS=OFF >/dev/null
    cmake --build build
    ./build/areastamp examples/FILES.BBS examples/area build/FILES.OUT
    cat build/FILES.OUT
    ;;
  test)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DAREASTAMP_TESTS=ON
    cmake --build build
    ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"
    ;;
esac
