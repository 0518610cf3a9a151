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
# The test code, GoogleTest's and the tests' own files, at -O1 in these
# builds only: the code the tests check is compiled into the program's
# libraries with the release's flags (the program that the end-to-end tests
# start holds nothing else). GoogleTest's one large file then builds in a
# third of the time -O3 takes, the tests' files in half, and each cross
# build takes a third less processor time; the tests run as fast. The
# native build keeps the release's flags throughout.
set(AREASTAMP_TEST_CODE_OPTIONS -O1)
target_compile_options(gtest PRIVATE ${AREASTAMP_TEST_CODE_OPTIONS})
target_compile_options(gtest_main PRIVATE ${AREASTAMP_TEST_CODE_OPTIONS})
