#!/bin/sh
# Tests of scripts/setup.sh that need no network and install nothing:
# the CMake version check, the one-line refusals, what goes through sudo,
# the log shown when a step fails, the package of a machine with and
# without dpkg, the generator of an existing build folder, that the tests'
# step fails when there is no test, that a release is made only from a git
# checkout, and CI's two settings of the release.
#
#   sh tests/setup_test.sh SOURCE_DIR
#
# Each case runs a copy of setup.sh in a scratch tree of its own, with a
# CMakeLists.txt that asks for CMake 3.18 and names no sources, and with
# stand-ins for apt-get, apt-cache, sudo, dpkg-query, id and (but in the
# last case) cmake on a PATH that holds only them and the plain tools the
# script uses. The stand-ins write each call to a file; none of them
# reaches a network.
set -u
source_dir=${1:?usage: sh tests/setup_test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() { # check WHAT CONDITION...: one result line
  what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $case: $what"
  else
    failed=$((failed + 1))
    echo "not ok - $case: $what"
    echo "  stdout:" && sed 's/^/    /' "$out"
    echo "  stderr:" && sed 's/^/    /' "$err"
    echo "  calls:" && sed 's/^/    /' "$calls"
  fi
}
lines() { [ "$(wc -l <"$1")" -eq "$2" ]; }
has() { grep -qF -- "$2" "$1"; }
hasnt() { ! grep -qF -- "$2" "$1"; }

# new_case NAME: a scratch tree and a PATH of plain tools only.
new_case() {
  case=$1
  dir=$work/$case
  tree=$dir/tree
  bin=$dir/bin
  out=$dir/stdout
  err=$dir/stderr
  calls=$dir/calls
  mkdir -p "$tree/scripts" "$bin"
  cp "$source_dir/scripts/setup.sh" "$tree/scripts/"
  printf 'cmake_minimum_required(VERSION 3.18...3.20)\nproject(fake NONE)\n' \
    >"$tree/CMakeLists.txt"
  printf '{\n  "cmakeMinimumRequired": {\n    "major": 3,\n    "minor": 25\n  }\n}\n' \
    >"$tree/CMakePresets.json"
  : >"$calls"
  for tool in sh dirname sed sort mktemp rm find cat env head ls nproc wc \
      mkdir cp tr; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  stub id 'echo 0'
  stub dpkg-query 'echo "install ok installed"'
}
# stub NAME BODY: a stand-in that notes its call, then runs BODY.
stub() {
  rm -f "$bin/$1"
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n%s\n' "$1" "$calls" "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
run() { # run ARGS...: setup.sh in the scratch tree, with the case's PATH
  (cd "$tree" && PATH=$bin /bin/sh scripts/setup.sh "$@" >"$out" 2>"$err")
  status=$?
}
# A user without sudo whose machine lacks all of the example's tools.
bare_user() {
  stub id 'echo 1000'
  stub dpkg-query 'exit 1'
}

new_case usage
run
check "status 2" [ "$status" -eq 2 ]
check "one line" lines "$err" 1
check "names the commands" has "$err" "example|test|package|release"

# A release outside a git checkout: its files could not be dated at a
# commit, so it is refused before anything is installed or built.
new_case release-outside-git
stub git 'echo "fatal: not a git repository" >&2; exit 128'
stub apt-get 'exit 0'
run release
check "status 1" [ "$status" -eq 1 ]
check "one line" lines "$err" 1
check "says why" has "$err" "the release is made from a git checkout"
check "asks apt-get nothing" hasnt "$calls" "apt-get"
check "leaves no build folder" [ ! -e "$tree/build" ]

# The release runs presets: it needs the CMake that CMakePresets.json asks
# for, which the other commands do not.
new_case release-cmake-too-old
stub git 'exit 0'
stub cmake 'echo "cmake version 3.18.4"'
stub apt-get 'exit 0'
run release
check "status 1" [ "$status" -eq 1 ]
check "names the presets' version" \
  has "$err" "CMake 3.18.4 is too old; the build needs CMake 3.25 or later"
check "asks apt-get nothing" hasnt "$calls" "apt-get"

new_case installed-cmake-too-old
stub cmake 'echo "cmake version 3.16.3"; echo; echo "CMake suite"'
stub apt-get 'exit 0'
run example
check "status 1" [ "$status" -eq 1 ]
check "one line" lines "$err" 1
check "names both versions" \
  has "$err" "CMake 3.16.3 is too old; the build needs CMake 3.18 or later"
check "asks apt-get nothing" hasnt "$calls" "apt-get"
check "leaves no build folder" [ ! -e "$tree/build" ]

new_case offered-cmake-too-old
stub dpkg-query 'exit 1'
stub apt-get 'exit 0'
stub apt-cache 'printf "cmake:\n  Installed: (none)\n  Candidate: 3.16.3-1ubuntu1\n"'
run test
check "status 1" [ "$status" -eq 1 ]
check "one line" lines "$err" 1
check "names both versions" \
  has "$err" "apt-get offers CMake 3.16.3; the build needs CMake 3.18 or later"
check "updates the lists" has "$calls" "apt-get update"
check "installs nothing" hasnt "$calls" "apt-get install"
check "leaves no build folder" [ ! -e "$tree/build" ]

new_case no-cmake-offered
stub dpkg-query 'exit 1'
stub apt-get 'exit 0'
stub apt-cache 'printf "N: Unable to locate package cmake\n"'
run example
check "status 1" [ "$status" -eq 1 ]
check "one line" lines "$err" 1
check "says so" has "$err" "apt-get offers no CMake; the build needs CMake 3.18"
check "installs nothing" hasnt "$calls" "apt-get install"

new_case user-without-sudo
bare_user
stub apt-get 'exit 0'
run example
check "status 1" [ "$status" -eq 1 ]
check "one line" lines "$err" 1
check "names the packages" \
  has "$err" "areastamp: please install: cmake ninja-build g++"
check "calls no apt-get" hasnt "$calls" "apt-get"

new_case user-without-sudo-tests
bare_user
run test
check "names the packages" \
  has "$err" "please install: cmake ninja-build g++ libgtest-dev tzdata acl"

new_case no-apt-get
stub dpkg-query 'case $* in *tzdata) exit 1;; esac; echo "install ok installed"'
stub cmake 'echo "cmake version 3.25.1"'
stub ninja 'exit 0'
run test
check "one line" lines "$err" 1
check "names the package" has "$err" "areastamp: please install: tzdata"

new_case through-sudo
bare_user
stub sudo 'exec env -i PATH="$PATH" "$@"'
stub apt-get 'echo "apt-get with DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >>"'"$calls"'"
case $1 in install) echo "E: Unable to fetch some archives"; exit 100;; esac'
stub apt-cache 'printf "cmake:\n  Candidate: 3.25.1-1\n"'
run package
check "status 1" [ "$status" -eq 1 ]
check "updates through sudo" \
  has "$calls" "sudo env DEBIAN_FRONTEND=noninteractive apt-get update"
check "DEBIAN_FRONTEND reaches apt-get" \
  has "$calls" "apt-get with DEBIAN_FRONTEND=noninteractive"
check "installs what packaging needs" has "$calls" \
  "apt-get install -y --no-install-recommends cmake ninja-build g++ file dpkg-dev"
check "one line per step" lines "$out" 2
check "shows the failed step's log" \
  has "$err" "E: Unable to fetch some archives"
check "then says which step failed" has "$err" "that step failed:"
check "leaves no build folder" [ ! -e "$tree/build" ]

# A stand-in cmake that notes its calls and builds a program that writes
# one line.
fake_cmake() {
  printf '#!/bin/sh\nprintf "X\\r\\n" >"$3"\n' >"$dir/program"
  chmod +x "$dir/program"
  stub cmake 'case $1 in
  --version) echo "cmake version 3.25.1" ;;
  --build) cp "'"$dir/program"'" build/areastamp ;;
  *) mkdir -p build ;;
esac'
  stub ninja 'exit 0'
}

new_case new-build-folder
fake_cmake
(cd "$tree" && AREASTAMP_MAINTAINER="Ann <ann@example.org>" \
  PATH=$bin /bin/sh scripts/setup.sh example >"$out" 2>"$err")
status=$?
check "status 0" [ "$status" -eq 0 ]
check "configures with Ninja" has "$calls" "cmake -S . -B build -G Ninja"
check "passes the maintainer" \
  has "$calls" "-DAREASTAMP_MAINTAINER=Ann <ann@example.org>"
check "shows the output list" has "$out" "X"

new_case existing-build-folder
fake_cmake
mkdir "$tree/build"
echo "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" >"$tree/build/CMakeCache.txt"
run example
check "status 0" [ "$status" -eq 0 ]
check "keeps its generator" has "$calls" \
  "cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DAREASTAMP_TESTS=OFF"

# The package for this machine: a .deb where there is dpkg, else the
# archive to unpack under /usr/local; its path is the last line.
for package in dpkg:DEB:areastamp_1.0.0_amd64.deb \
    none:TGZ:areastamp-1.0.0-linux-x86_64.tar.gz; do
  has_dpkg=${package%%:*}
  file=${package##*:}
  generator=${package#*:}
  generator=${generator%%:*}
  new_case "package-with-$has_dpkg"
  fake_cmake
  [ "$has_dpkg" = none ] || stub dpkg 'exit 0'
  stub cpack 'case $2 in
  DEB) : >areastamp_1.0.0_amd64.deb ;;
  TGZ) : >areastamp-1.0.0-linux-x86_64.tar.gz ;;
esac'
  run package
  check "status 0" [ "$status" -eq 0 ]
  check "makes the $generator package" has "$calls" "cpack -G $generator"
  check "prints its path last" [ "$(tail -n 1 "$out")" = "$tree/build/$file" ]
done

# The release runs build/'s suite unless CI has run it on the same tree
# (AREASTAMP_TESTED=native); a failing Windows build stops it right after.
for tested in "" native; do
  new_case "release-tested-${tested:-unset}"
  fake_cmake
  stub git 'echo 1700000000'
  stub ctest 'exit 0'
  stub bash 'exit 1'
  (cd "$tree" && AREASTAMP_TESTED=$tested PATH=$bin \
    /bin/sh scripts/setup.sh release >"$out" 2>"$err")
  status=$?
  check "status 1" [ "$status" -eq 1 ]
  check "stops at the next step" has "$err" "that step failed: bash .ci/windows"
  if [ -z "$tested" ]; then
    check "runs build/'s tests" has "$calls" "ctest --output-on-failure"
  else
    check "runs no test" hasnt "$calls" "ctest"
  fi
done

# The second build of the release only builds and packs: every build
# configured without its tests, every package made, nothing tested.
new_case release-packages-only
stub cmake 'case $1 in
  --version) echo "cmake version 3.25.1" ;;
  --preset) mkdir -p "build-$2" ;;
  *) mkdir -p build ;;
esac'
stub ninja 'exit 0'
stub git 'echo 1700000000'
stub ctest 'exit 0'
stub cpack 'exit 0'
(cd "$tree" && AREASTAMP_PACKAGES_ONLY=1 PATH=$bin \
  /bin/sh scripts/setup.sh release >"$out" 2>"$err")
for preset in amd64 i386 arm64 armhf powerpc windows windows32; do
  check "configures $preset without tests" has "$calls" \
    "cmake --preset $preset -DAREASTAMP_TESTS=OFF"
done
check "makes the twelve packages" \
  [ "$(grep -c '^cpack -G \(DEB\|TGZ\|ZIP\)$' "$calls")" -eq 12 ]
check "runs no test" hasnt "$calls" "ctest"

if [ "$(id -u)" -eq 0 ]; then
  new_case build-folder-with-roots-files
  fake_cmake
  stub id 'echo 4242'
  mkdir "$tree/build"
  touch "$tree/build/install_manifest.txt"
  chown 4242 "$tree/build"
  run example
  check "status 1" [ "$status" -eq 1 ]
  check "one line naming the file" has "$err" \
    "areastamp: build/install_manifest.txt is not yours; remove build/ first"
  check "builds nothing" hasnt "$calls" "cmake -S"
fi

# The real cmake and ctest on a project without tests; the stand-ins for
# apt-get and sudo come first on the PATH and fail.
new_case no-tests
stub apt-get 'exit 1'
stub sudo 'exit 1'
rm "$bin/id"
printf 'enable_testing()\n' >>"$tree/CMakeLists.txt"
(cd "$tree" && PATH=$bin:$PATH /bin/sh scripts/setup.sh test >"$out" 2>"$err")
status=$?
check "status 1" [ "$status" -eq 1 ]
check "shows ctest's words" has "$err" "No tests were found"
check "says which step failed" has "$err" "that step failed: sh -c cd build"
check "calls no apt-get" hasnt "$calls" "apt-get"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
