# The Debian package, built with `cpack -G DEB` from a build directory.
# Included at the end of the top-level CMakeLists.txt, after the install rules.

set(ZENDRIK_PACKAGE_MAINTAINER "Zendrik developers <zendrik@example.org>"
    CACHE STRING "Maintainer field of the Debian package (\"Name <address>\")")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zendrik")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Zendrik reads a text file whose first line holds Z80 machine code as\n"
    "hexadecimal text and writes an assembler listing, one line per\n"
    "instruction: the documented Z80 set, the undocumented Z80 forms and the\n"
    "Z180 additions. Bytes that begin no known instruction are listed as data\n"
    "and counted.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "${ZENDRIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/CompressManPages.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZENDRIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

# Let dpkg-shlibdeps compute the library dependencies where it exists;
# otherwise name the C and C++ runtimes the program links against, with the
# versions that dpkg-shlibdeps gives for a GCC 12 build on Debian 12.
find_program(ZENDRIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZENDRIK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5.2)")
endif()

include(CPack)
