# The decoder library for other programs: its headers, the static library, a
# CMake package (find_package(Zendrik 0.1) gives Zendrik::zendrik) and a
# pkg-config file, all in the "development" component (the zendrik-dev
# package). Included from the top-level CMakeLists.txt.
include(CMakePackageConfigHelpers)

set(zendrik_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Zendrik)

install(TARGETS zendrik EXPORT ZendrikTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zendrik
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT ZendrikTargets NAMESPACE Zendrik:: DESTINATION ${zendrik_cmake_dir}
        COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZendrikConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ZendrikConfig.cmake
                              INSTALL_DESTINATION ${zendrik_cmake_dir})
# While the version is 0.x a new minor version may change the interface:
# only the same minor version is accepted.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZendrikConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZendrikConfig.cmake
              ${PROJECT_BINARY_DIR}/ZendrikConfigVersion.cmake
        DESTINATION ${zendrik_cmake_dir} COMPONENT development)

# pkg-config: a C program links the C++ runtime that the library needs. The
# file finds its prefix from where it lies, so an install under any
# --prefix works.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "zendrik.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR "
                      "relative to the prefix")
endif()
file(RELATIVE_PATH zendrik_pc_up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" zendrik_pc_up "${zendrik_pc_up}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zendrik.pc.in ${PROJECT_BINARY_DIR}/zendrik.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zendrik.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
