# Cross build for 32-bit ARM Linux with hardware floating point (Debian's
# armhf: ARMv7 and later, the 32-bit Raspberry Pi OS on a Pi 2 or later)
# with Debian's g++-arm-linux-gnueabihf; run under qemu-arm-static.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(AREASTAMP_TRIPLET arm-linux-gnueabihf)
set(AREASTAMP_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
