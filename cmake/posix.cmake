# The POSIX build (Linux and the other Unix systems), included from the top
# CMakeLists.txt: the POSIX platform unit, the program, its manual page,
# and the Debian package and .tar.gz archive.
add_library(areastamp_posix STATIC
  src/posix_io.cc src/posix_stderr.cc src/posix_directory.cc
  src/posix_cleanup.cc src/posix_resolve.cc src/posix_attributes.cc
  src/posix_new_file.cc src/posix_files.cc
  src/posix_platform.cc)
target_link_libraries(areastamp_posix PUBLIC areastamp_core)

add_executable(areastamp src/main.cc)
target_link_libraries(areastamp PRIVATE areastamp_posix)
# The compiler's and the C library's version notes are no part of the
# program (lintian asks for their removal).
if(CMAKE_OBJCOPY)
  add_custom_command(TARGET areastamp POST_BUILD
                     COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                             $<TARGET_FILE:areastamp>
                     VERBATIM)
endif()

# gzip -n: no name or time in the header.
find_program(AREASTAMP_GZIP gzip REQUIRED)
include(GNUInstallDirs)
configure_file(doc/areastamp.1.in areastamp.1 @ONLY)
add_custom_command(
  OUTPUT areastamp.1.gz
  COMMAND ${AREASTAMP_GZIP} -9nc areastamp.1 >areastamp.1.gz
  DEPENDS ${PROJECT_BINARY_DIR}/areastamp.1)
install(TARGETS areastamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/areastamp.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The nightly script for many areas, which the README and the manual name.
install(FILES examples/stamp-areas.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Packages, made in the build folder: cpack -G DEB gives
# areastamp_VERSION_ARCH.deb, cpack -G TGZ areastamp-VERSION-linux-ARCH.tar.gz
# for machines without dpkg (bin/, share/man/ and share/doc/areastamp/ with
# the README, the news and the licence, to copy from or unpack into a
# prefix). ARCH is Debian's name of the target: amd64, i386, arm64, armhf
# or powerpc.
set(AREASTAMP_MAINTAINER "The areastamp authors <areastamp@example.org>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")
# What the compiler builds for: its multiarch name where it has one
# (arm-linux-gnueabihf), which holds where the kernel is another (a 32-bit
# Raspberry Pi OS on a 64-bit kernel), else the processor.
set(areastamp_target "${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT areastamp_target)
  set(areastamp_target "${CMAKE_SYSTEM_PROCESSOR}")
endif()
if(areastamp_target MATCHES "^(x86_64|amd64|AMD64)")
  set(areastamp_arch amd64)
elseif(areastamp_target MATCHES "^i[3-6]86")
  set(areastamp_arch i386)
elseif(areastamp_target MATCHES "^(aarch64|arm64)")
  set(areastamp_arch arm64)
elseif(areastamp_target MATCHES "^arm.*hf$|^armv[78]")
  set(areastamp_arch armhf)
elseif(areastamp_target MATCHES "^arm")
  set(areastamp_arch armel)
else()
  set(areastamp_arch "${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(AREASTAMP_PACKAGE_ARCH ${areastamp_arch}
    CACHE STRING "Debian architecture named in the packages")
set(CPACK_PACKAGE_CONTACT "${AREASTAMP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "areastamp reads a bulletin-board file list in the FILES.BBS format,\n\
looks every listed file up in the area's directory and writes a new list\n\
in which each found file's line carries its size and date. Every other\n\
line is copied byte for byte; DOS text conventions are kept.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${AREASTAMP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A native build's package takes dpkg's architecture; a cross build's
# names its target.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${AREASTAMP_PACKAGE_ARCH})
endif()
# Depends are those of the binary itself: dpkg-shlibdeps reads them from
# its shared libraries. A static program (the cross builds and the amd64
# preset link with -static) has none, and depends on nothing.
if(" ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_INIT} " MATCHES
   " -static ")
  set(areastamp_static ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(areastamp_static OFF)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_FILE_NAME
    areastamp-${PROJECT_VERSION}-linux-${AREASTAMP_PACKAGE_ARCH})

# What only the archive holds (cmake --install and the Debian package leave
# it out): the README, the news and the licence as they are.
install(FILES README.md NEWS.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT archive EXCLUDE_FROM_ALL)

# What only the Debian package holds: the licence in Debian's
# machine-readable form, the news as a Debian changelog, and for a static
# program the note that tells lintian it is static on purpose.
file(READ LICENSE areastamp_license)
string(REGEX REPLACE "\n+$" "" areastamp_license "${areastamp_license}")
string(REGEX REPLACE "\n\n" "\n.\n" areastamp_license "${areastamp_license}")
string(REPLACE "\n" "\n " areastamp_license "${areastamp_license}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: areastamp\n\n"
     "Files: *\n"
     "Copyright: 2026 The areastamp authors\n"
     "License: Expat\n"
     " ${areastamp_license}\n")
set(changelog ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake)
add_custom_command(
  OUTPUT changelog.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/NEWS.md
          -DOUTPUT=${PROJECT_BINARY_DIR}/changelog
          "-DMAINTAINER=${AREASTAMP_MAINTAINER}"
          -DVERSION=${PROJECT_VERSION} -P ${changelog}
  COMMAND ${AREASTAMP_GZIP} -9nf changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md ${changelog}
  VERBATIM)
add_custom_target(package_documents ALL DEPENDS areastamp.1.gz changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/copyright
              ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
if(areastamp_static)
  file(WRITE ${PROJECT_BINARY_DIR}/lintian-overrides
       "# One static file runs on any distribution of its architecture and\n"
       "# on a NAS without a package manager.\n"
       "areastamp: statically-linked-binary [usr/bin/areastamp]\n")
  install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME areastamp COMPONENT deb EXCLUDE_FROM_ALL)
endif()
