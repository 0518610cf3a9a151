# Cross build for 32-bit PowerPC Linux (big-endian, classic floating point:
# the NAS boxes of the 603e, e300 and G4 kind) with Debian's
# g++-powerpc-linux-gnu; run under qemu-ppc-static.
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(AREASTAMP_TRIPLET powerpc-linux-gnu)
set(AREASTAMP_QEMU qemu-ppc-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
