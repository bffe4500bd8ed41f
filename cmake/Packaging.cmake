# Release packages, built with `cpack` from a build directory: the Debian
# package on Linux, zendrik-VERSION-win64.zip from the Windows build.
# Included at the end of the top-level CMakeLists.txt, after the install
# rules; the version is the project's.

set(CPACK_PACKAGE_NAME "zendrik")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # A folder of that name in the zip holds Zendrik.exe, README.md and
  # LICENSE.txt.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(zendrik_windows win64)
  else()
    set(zendrik_windows win32)
  endif()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "zendrik-${PROJECT_VERSION}-${zendrik_windows}")
  include(CPack)
  return()
endif()

set(ZENDRIK_PACKAGE_MAINTAINER "Zendrik developers <zendrik@example.org>"
    CACHE STRING "Maintainer field of the Debian package (\"Name <address>\")")

# Two packages, each described by the first line (its synopsis) and the rest
# of its component's description: zendrik (the program, its man page and documents) and
# zendrik-dev (the decoder library: headers, static library, CMake package,
# pkg-config file). Each carries the copyright file and the changelog where
# Debian keeps them (/usr/share/doc/PACKAGE); the changelog's version is the
# project's, and cmake/CompressDocs.cmake compresses it in the package.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME "${CPACK_PACKAGE_NAME}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${CPACK_PACKAGE_NAME}-dev")
foreach(component program development)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                ${PROJECT_BINARY_DIR}/packaging/changelog
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR "DEB")
# CPack puts the project's summary before each component's description unless
# the summary is CPack's default: each description starts with its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "Z80 disassembler: hexadecimal text in, assembler listing out\n"
    "Zendrik reads a text file whose first line holds Z80 machine code as\n"
    "hexadecimal text and writes an assembler listing, one line per\n"
    "instruction: the documented Z80 set, the undocumented Z80 forms and the\n"
    "Z180 additions. Bytes that begin no known instruction are listed as data\n"
    "and counted.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Z80 decoder library: instruction facts and listing lines from bytes\n"
    "Zendrik's Z80 decoder as a static library with C++ and C headers: for\n"
    "each instruction its length, whether it is known, where it sends control\n"
    "(jump, call, restart, return, their conditional forms, indirect jumps,\n"
    "HALT) and to which address, its direct memory operand, and its line as\n"
    "Zendrik's listing writes it. With a CMake package and a pkg-config file.")
foreach(name PROGRAM DEVELOPMENT)
  string(JOIN "" CPACK_COMPONENT_${name}_DESCRIPTION ${CPACK_COMPONENT_${name}_DESCRIPTION})
endforeach()
set(CPACK_PACKAGE_CONTACT "${ZENDRIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/CompressDocs.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZENDRIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

# Let dpkg-shlibdeps compute the program's library dependencies where it
# exists; otherwise name the runtimes the program links against, with the
# versions that dpkg-shlibdeps gives for a GCC 12 build on Debian 12.
find_program(ZENDRIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZENDRIK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
elseif(ZENDRIK_STATIC_RUNTIME)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libc6 (>= 2.34)")
else()
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5.2)")
endif()
# The static library is linked with the C++ runtime (pkg-config's -lstdc++).
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-12-dev | libstdc++-dev")

include(CPack)
