# Cross build for 32-bit x86 Linux (Debian's i386) with Debian's
# g++-i686-linux-gnu. An x86_64 kernel runs its programs itself: no
# emulator.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(AREASTAMP_TRIPLET i686-linux-gnu)
set(AREASTAMP_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
