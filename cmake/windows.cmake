# The Windows build, included from the top CMakeLists.txt: the Windows
# platform units, a wmain, and a ZIP archive with the program, the Windows
# README, the licence and the manual page as plain text, and the nightly
# script.
add_library(areastamp_windows STATIC
  src/windows_paths.cc
  src/windows_text.cc
  src/windows_stderr.cc
  src/windows_handles.cc
  src/windows_identity.cc
  src/windows_files.cc
  src/windows_directory.cc
  src/windows_time.cc
  src/windows_platform.cc)
target_compile_definitions(areastamp_windows PUBLIC WIN32_LEAN_AND_MEAN
                                                    NOMINMAX)
target_link_libraries(areastamp_windows PUBLIC areastamp_core)

# The manifest (long paths) goes in as a resource, through windres.
enable_language(RC)
add_executable(areastamp src/windows_main.cc src/windows_resources.rc)
set_source_files_properties(src/windows_resources.rc PROPERTIES
  OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/src/areastamp.manifest)
# The entry point is wmain: the arguments arrive as UTF-16.
target_link_options(areastamp PRIVATE -municode)
# The PE header's link time would make every build differ.
target_link_options(areastamp PRIVATE LINKER:--no-insert-timestamp)
target_link_libraries(areastamp PRIVATE areastamp_windows)

# Text files with DOS line ends, which every Windows editor shows.
configure_file(doc/areastamp.1.in areastamp.1 @ONLY)
find_program(AREASTAMP_GROFF groff REQUIRED)
set(windows_text ${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake)
add_custom_command(
  OUTPUT areastamp.txt
  COMMAND ${CMAKE_COMMAND} -DGROFF=${AREASTAMP_GROFF}
          -DINPUT=${PROJECT_BINARY_DIR}/areastamp.1
          -DOUTPUT=${PROJECT_BINARY_DIR}/areastamp.txt -P ${windows_text}
  DEPENDS ${PROJECT_BINARY_DIR}/areastamp.1 ${windows_text}
  VERBATIM)
# The Windows sysop's own page, in ASCII, which every Notepad reads.
add_custom_command(
  OUTPUT README.txt
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/doc/windows-readme.txt
          -DOUTPUT=${PROJECT_BINARY_DIR}/README.txt -P ${windows_text}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/windows-readme.txt ${windows_text}
  VERBATIM)
add_custom_command(
  OUTPUT LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE
          -DOUTPUT=${PROJECT_BINARY_DIR}/LICENSE.txt -P ${windows_text}
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${windows_text}
  VERBATIM)
add_custom_target(windows_text ALL
                  DEPENDS areastamp.txt README.txt LICENSE.txt)

install(TARGETS areastamp RUNTIME DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/README.txt
              ${PROJECT_BINARY_DIR}/areastamp.txt
              ${PROJECT_BINARY_DIR}/LICENSE.txt
              examples/stamp-areas.bat DESTINATION .)

# cpack -G ZIP in the build folder: areastamp-VERSION-win64.zip, or
# -win32.zip from the 32-bit build.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_PACKAGE_FILE_NAME areastamp-${PROJECT_VERSION}-win32)
else()
  set(CPACK_PACKAGE_FILE_NAME areastamp-${PROJECT_VERSION}-win64)
endif()
set(CPACK_GENERATOR ZIP)
