# Cross build for 64-bit IBM Z Linux with Debian's g++-s390x-linux-gnu, run
# under qemu-s390x-static: the big-endian check of a 64-bit build.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(AREASTAMP_TRIPLET s390x-linux-gnu)
set(AREASTAMP_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
