# Cross build for 32-bit Windows (boards kept on 32-bit Windows to run DOS
# software) with Debian's MinGW-w64 compilers (g++-mingw-w64-i686); its
# tests run under a 32-bit wine prefix.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(AREASTAMP_MINGW i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
