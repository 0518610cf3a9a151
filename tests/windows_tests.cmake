# Tests of the Windows build, run under wine (CMAKE_CROSSCOMPILING_EMULATOR).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The Windows tests run under wine (Debian: apt-get "
                      "install wine wine64), or configure with "
                      "-DAREASTAMP_TESTS=OFF")
endif()
include(googletest_from_source.cmake)
include(GoogleTest)

# What wine needs to run quietly and alike everywhere; TZ picks wine's time
# zone (America/New_York becomes "Eastern Standard Time").
set(wine_environment WINEDEBUG=-all LC_ALL=C.UTF-8 TZ=America/New_York)

# Only the portable tests: the others make files and run programs through
# POSIX calls.
add_executable(areastamp_windows_tests
  ${AREASTAMP_PORTABLE_TESTS}
  windows_platform_test.cc)
target_link_libraries(areastamp_windows_tests PRIVATE areastamp_windows areastamp_memory
                                                      GTest::gtest_main)
target_compile_options(areastamp_windows_tests PRIVATE
                       ${AREASTAMP_TEST_CODE_OPTIONS})
# Discovered when ctest runs, so that the build needs no wine. The
# environment goes with the emulator, so that the listing of the tests has
# it too.
set_target_properties(areastamp_windows_tests PROPERTIES
  CROSSCOMPILING_EMULATOR "env;${wine_environment};${CMAKE_CROSSCOMPILING_EMULATOR}")
gtest_discover_tests(areastamp_windows_tests DISCOVERY_MODE PRE_TEST
                     DISCOVERY_TIMEOUT 60)

# The program end to end: areas made on the Linux side, the .exe run under
# wine on them; and the in-process test of a full disk, on a small volume
# the script mounts. A test that cannot run here exits with 77.
script_list(cli_tests windows_cli_test.sh)
foreach(line IN LISTS cli_tests)
  # "NAME program" or "NAME tests": what the script is handed as EXE.
  string(REPLACE " " ";" line "${line}")
  list(GET line 0 test)
  list(GET line 1 runs)
  if(runs STREQUAL "tests")
    set(exe $<TARGET_FILE:areastamp_windows_tests>)
  else()
    set(exe $<TARGET_FILE:areastamp>)
  endif()
  add_test(NAME WindowsCli.${test}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_cli_test.sh
                   ${test} ${CMAKE_CROSSCOMPILING_EMULATOR} ${exe})
  set_tests_properties(WindowsCli.${test} PROPERTIES
                       ENVIRONMENT "${wine_environment}"
                       SKIP_RETURN_CODE 77)
endforeach()
