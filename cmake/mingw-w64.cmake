# The part that the Windows toolchain files share; each sets the processor
# and AREASTAMP_MINGW (the target's triplet) before it includes this file.
# The -posix compilers: their C++ library has std::thread, std::mutex and
# std::condition_variable, which the default -win32 ones lack, and
# GoogleTest needs them too.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${AREASTAMP_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AREASTAMP_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${AREASTAMP_MINGW}-windres)
# The -posix suffix keeps CMake from finding the target's binutils itself.
set(CMAKE_AR ${AREASTAMP_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${AREASTAMP_MINGW}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${AREASTAMP_MINGW}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${AREASTAMP_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe that needs no DLL beside it: libgcc, libstdc++ and winpthreads
# are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# ctest runs the cross-built tests through wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(AREASTAMP_WINE wine)
  if(AREASTAMP_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${AREASTAMP_WINE})
  endif()
endif()
