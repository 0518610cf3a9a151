# GoogleTest built from the sources Debian's libgtest-dev ships, with the
# build's own cross compiler (the installed libraries are the host's), for
# the Windows and the Linux cross builds alike.
set(AREASTAMP_GTEST_SOURCE /usr/src/googletest
    CACHE PATH "GoogleTest sources to build for the target")
if(NOT EXISTS ${AREASTAMP_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${AREASTAMP_GTEST_SOURCE} "
                      "(Debian: apt-get install libgtest-dev)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${AREASTAMP_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)
# GoogleTest's own code is not what the tests check: at -O1 its one large
# file builds in a third of the time -O3 takes (some 20 s on each cross
# compiler), and the tests run as fast.
target_compile_options(gtest PRIVATE -O1)
target_compile_options(gtest_main PRIVATE -O1)
# The tests' own files at -O1 too, in these builds only: the code they check
# is compiled into the program's libraries with the release's flags (the
# program that the end-to-end tests start holds nothing else), and at -O1
# each cross build takes a third less processor time (some 24 s). The
# native build keeps the release's flags throughout.
set(AREASTAMP_TEST_CODE_OPTIONS -O1)
