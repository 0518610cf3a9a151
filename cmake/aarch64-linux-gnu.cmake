# Cross build for 64-bit ARM Linux (Debian's arm64: the 64-bit Raspberry Pi
# OS, ARM NAS systems) with Debian's g++-aarch64-linux-gnu; run under
# qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(AREASTAMP_TRIPLET aarch64-linux-gnu)
set(AREASTAMP_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
