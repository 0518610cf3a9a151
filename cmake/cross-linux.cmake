# The part that the Linux cross toolchain files share; each sets
# AREASTAMP_TRIPLET (Debian's name of the cross compiler), the processor and
# AREASTAMP_QEMU (the qemu-user program that runs it, or nothing where the
# host runs it itself) before it includes this file.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${AREASTAMP_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${AREASTAMP_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${AREASTAMP_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static programs: areastamp runs on any distribution of its architecture
# and on a bare NAS, and the tests run under qemu without a target sysroot.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# ctest runs the tests, and they the program, through qemu-user; without
# it the program still builds, but the tests refuse to configure.
if(AREASTAMP_QEMU AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(AREASTAMP_QEMU_PROGRAM ${AREASTAMP_QEMU})
  if(AREASTAMP_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${AREASTAMP_QEMU_PROGRAM})
  endif()
endif()
