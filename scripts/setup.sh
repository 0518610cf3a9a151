#!/bin/sh
# Builds areastamp on a Debian or Ubuntu machine in build/, installing the
# build tools it lacks first (apt-get, through sudo when not root).
#
#   sh scripts/setup.sh example   build the program and run it on examples/
#   sh scripts/setup.sh test      build and run all tests
#   sh scripts/setup.sh package   build the Debian package for this machine
#                                 (a .tar.gz where there is no dpkg) and
#                                 print its path
#   sh scripts/setup.sh release   build, test and try the packages for every
#                                 machine into dist/
#
# Each step prints one line; what its commands print goes to a log that is
# shown only when the step fails. Before anything is installed it checks
# that CMake is at least the version CMakeLists.txt asks for. The example
# and the package need no test framework; the tests need GoogleTest and the
# system's time zone data, and fail when they cannot be built or none is
# found, and the ACL tools (acl), without which the ACL test is skipped.
# AREASTAMP_MAINTAINER="Name <mail>" in the environment sets the package's
# maintainer field. An existing build/ keeps its generator. The
# release is made from a git checkout: its files are dated at the last
# commit, so that the same commit gives the same dist/SHA256SUMS anywhere.
# CI's settings of the release: AREASTAMP_TESTED=native when build/'s
# suite has passed on this tree already (the release then does not run it
# again), AREASTAMP_PACKAGES_ONLY=1 to only build the packages and write
# dist/SHA256SUMS, with no test, try or lintian (the second build that
# .ci/reproducible compares: a test cannot change a byte).
set -eu
cd "$(dirname "$0")/.."

case "${1:-}" in
  example) packages="cmake ninja-build g++" tests=OFF ;;
  test) packages="cmake ninja-build g++ libgtest-dev tzdata acl" tests=ON ;;
  package) packages="cmake ninja-build g++ file dpkg-dev" tests=OFF ;;
  release)
    # What .ci/windows and .ci/cross need, for every build of the list
    # below, and lintian.
    packages="cmake ninja-build g++ file dpkg-dev libgtest-dev tzdata acl
      lintian groff-base zip clang-tidy wine wine64 qemu-user-static
      g++-mingw-w64-x86-64 g++-mingw-w64-i686 g++-i686-linux-gnu
      g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-powerpc-linux-gnu"
    tests=ON
    [ "${AREASTAMP_PACKAGES_ONLY:-}" = 1 ] && tests=OFF
    ;;
  *)
    echo "usage: sh scripts/setup.sh example|test|package|release" >&2
    exit 2
    ;;
esac

if [ "$1" = release ] && ! git rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "areastamp: the release is made from a git checkout with a commit" >&2
  exit 1
fi

log=$(mktemp)
trap 'rm -f "$log" "$log.windows" "$log.cross"' EXIT

# step TEXT COMMAND...: prints TEXT, runs COMMAND into the log, and shows
# the log and stops when it fails.
step() {
  echo "== $1"
  shift
  if ! "$@" >"$log" 2>&1 </dev/null; then
    cat "$log" >&2
    echo "areastamp: that step failed: $*" >&2
    exit 1
  fi
}

# The version CMakeLists.txt asks for, and a check against it.
min=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\).*/\1/p' \
  CMakeLists.txt)
min=${min%%...*}
# The release runs the presets of CMakePresets.json, which ask for more.
if [ "$1" = release ]; then
  min=$(tr -d ' \n' <CMakePresets.json |
    sed -n 's/.*"cmakeMinimumRequired":{"major":\([0-9]*\),"minor":\([0-9]*\).*/\1.\2/p')
fi
too_old() {
  echo "areastamp: $1; the build needs CMake $min or later" >&2
  exit 1
}
at_least_min() {
  printf '%s\n%s\n' "$min" "$1" | sort -V -C
}
if command -v cmake >/dev/null 2>&1; then
  have=$(cmake --version | sed -n '1s/^cmake version \([0-9.]*\).*/\1/p')
  at_least_min "$have" || too_old "CMake $have is too old"
fi

# A build folder with files of someone else's (an earlier sudo in it)
# cannot be built in.
if [ -d build ] && [ "$(id -u)" -ne 0 ]; then
  theirs=$(find build ! -user "$(id -u)" -print -quit 2>/dev/null)
  if [ -n "$theirs" ]; then
    echo "areastamp: $theirs is not yours; remove build/ first:" \
      "sudo rm -r build" >&2
    exit 1
  fi
fi

missing=""
if command -v dpkg-query >/dev/null 2>&1; then
  for p in $packages; do
    case $p in
      cmake) command -v cmake >/dev/null 2>&1 && continue ;;
      ninja-build) command -v ninja >/dev/null 2>&1 && continue ;;
    esac
    case $(dpkg-query -W -f '${Status}' "$p" 2>/dev/null) in
      *" installed") ;;
      *) missing="$missing $p" ;;
    esac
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
  # sudo resets the environment: the setting goes through env.
  apt="$sudo env DEBIAN_FRONTEND=noninteractive apt-get"
  step "updating the package lists (${sudo:+sudo }apt-get update)" \
    $apt update
  case " $missing " in
    *" cmake "*)
      offered=$(LC_ALL=C apt-cache policy cmake |
        sed -n 's/^ *Candidate: //p')
      case $offered in
        "" | "(none)") too_old "apt-get offers no CMake" ;;
      esac
      upstream=${offered#*:}
      upstream=${upstream%-*}
      at_least_min "$upstream" || too_old "apt-get offers CMake $upstream"
      ;;
  esac
  step "installing$missing (${sudo:+sudo }apt-get install)" \
    $apt install -y --no-install-recommends $missing
fi

# A build folder made earlier, with whatever generator, is used as it is.
generator="-G Ninja"
[ -f build/CMakeCache.txt ] && generator=""
maintainer=""
[ -n "${AREASTAMP_MAINTAINER:-}" ] &&
  maintainer="-DAREASTAMP_MAINTAINER=$AREASTAMP_MAINTAINER"
step "configuring build/ (CMake $(cmake --version |
  sed -n '1s/^cmake version //p'))" \
  cmake -S . -B build $generator -DCMAKE_BUILD_TYPE=Release \
  -DAREASTAMP_TESTS=$tests ${maintainer:+"$maintainer"}

# The packages of a release, one line per build: its build folder and the
# files it makes there (V is the version). Every Linux package is of a
# static program, which runs on any release of its distribution (the amd64
# one of build/ would need the C library and C++ runtime of this machine
# or later); .ci/windows and .ci/cross build, test and try them.
builds="
build-amd64     areastamp_V_amd64.deb areastamp-V-linux-amd64.tar.gz
build-i386      areastamp_V_i386.deb areastamp-V-linux-i386.tar.gz
build-arm64     areastamp_V_arm64.deb areastamp-V-linux-arm64.tar.gz
build-armhf     areastamp_V_armhf.deb areastamp-V-linux-armhf.tar.gz
build-powerpc   areastamp_V_powerpc.deb areastamp-V-linux-powerpc.tar.gz
build-windows   areastamp-V-win64.zip
build-windows32 areastamp-V-win32.zip
"

# collect: every package of the list, in a new dist/.
collect() {
  rm -rf dist
  mkdir dist
  echo "$builds" | while read -r folder files; do
    for file in $files; do
      file=$(echo "$file" | sed "s/_V_/_${version}_/; s/-V-/-${version}-/")
      cp "$folder/$file" dist/ || exit 1
    done
  done
}

# lintian_clean DEB...: lintian shows nothing but informational tags.
lintian_clean() {
  lintian --pedantic -I "$@" >build/lintian.txt 2>&1
  cat build/lintian.txt
  ! grep -q '^[EWX]:' build/lintian.txt
}

# packages_only: every build of the list configured without its tests and
# built, and its packages made as the release makes them.
packages_only() {
  echo "$builds" | while read -r folder files; do
    [ -n "$folder" ] || continue
    if [ "$folder" = build ]; then
      step "building build/areastamp" cmake --build build
    else
      step "building $folder (cmake --preset ${folder#build-})" sh -c \
        "cmake --preset ${folder#build-} -DAREASTAMP_TESTS=OFF &&
         cmake --build --preset ${folder#build-}"
    fi
    for file in $files; do
      file=$(echo "$file" | sed "s/_V_/_${version}_/; s/-V-/-${version}-/")
      case $file in
        *.deb) generator=DEB ;;
        *.tar.gz) generator=TGZ ;;
        *.zip) generator=ZIP ;;
      esac
      step "making $folder/$file (cpack -G $generator)" sh -c \
        "cd $folder && cpack -G $generator"
    done
  done
}

release() {
  version=$(sed -n 's/^project(areastamp VERSION \([0-9.]*\) .*/\1/p' \
    CMakeLists.txt)
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
  if [ "${AREASTAMP_PACKAGES_ONLY:-}" = 1 ]; then
    packages_only
    step "collecting the packages into dist/" collect
    (cd dist && sha256sum -- * >SHA256SUMS)
    echo "== dist/ (no test, try or lintian: AREASTAMP_PACKAGES_ONLY=1)"
    ls dist
    return
  fi
  step "building build/areastamp and the tests" cmake --build build
  if [ "${AREASTAMP_TESTED:-}" = native ]; then
    echo "== the tests in build/: passed already (AREASTAMP_TESTED=native)"
  else
    jobs=$(nproc 2>/dev/null || echo 2)
    step "running the tests (ctest in build/)" sh -c \
      "cd build && ctest --output-on-failure --no-tests=error -j $jobs"
  fi
  # Side by side: wine and qemu wait on each other's builds less than on
  # their own. Each one's log is shown when it fails.
  echo "== building, testing and trying the Windows builds (.ci/windows)" \
    "and the Linux cross builds (.ci/cross), side by side"
  bash .ci/windows >"$log.windows" 2>&1 </dev/null &
  windows=$!
  bash .ci/cross >"$log.cross" 2>&1 </dev/null &
  cross=$!
  failed=""
  wait "$windows" || failed=windows
  wait "$cross" || failed="$failed cross"
  for script in $failed; do
    cat "$log.$script" >&2
    echo "areastamp: that step failed: bash .ci/$script" >&2
  done
  [ -z "$failed" ] || exit 1
  grep -h ' s$' "$log.windows" "$log.cross" | sed 's/^/   /'
  step "collecting the packages into dist/" collect
  step "checking the Debian packages (lintian)" lintian_clean dist/*.deb
  sed 's/^/   /' "$log"
  (cd dist && sha256sum -- * >SHA256SUMS)
  echo "== dist/ (sha256sum -c SHA256SUMS checks it)"
  ls dist
}

case "$1" in
  example)
    step "building build/areastamp" cmake --build build
    echo "== build/areastamp examples/FILES.BBS examples/area build/FILES.OUT"
    if ! build/areastamp examples/FILES.BBS examples/area build/FILES.OUT; then
      echo >&2 # the program's message has no line end
      exit 1
    fi
    echo "== build/FILES.OUT"
    cat build/FILES.OUT
    ;;
  test)
    step "building build/areastamp and the tests" cmake --build build
    jobs=$(nproc 2>/dev/null || echo 2)
    step "running the tests (ctest in build/)" sh -c \
      "cd build && ctest --output-on-failure --no-tests=error -j $jobs"
    sed -n '/tests passed/,$p' "$log"
    ;;
  package)
    step "building build/areastamp" cmake --build build
    rm -f build/areastamp_*.deb build/areastamp-*.tar.gz
    # Without dpkg, the archive to unpack under /usr/local.
    if command -v dpkg >/dev/null 2>&1; then
      step "making the Debian package (cpack in build/)" sh -c \
        "cd build && cpack -G DEB"
      ls "$PWD"/build/areastamp_*.deb
    else
      step "making the archive (cpack in build/)" sh -c \
        "cd build && cpack -G TGZ"
      ls "$PWD"/build/areastamp-*.tar.gz
    fi
    ;;
  release) release ;;
esac
