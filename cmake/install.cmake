# SPDX-License-Identifier: MIT
# Installation: header, library with its SONAME links, pkg-config file and
# a CMake package exporting karven::karven, and the karven(3) manual page.
# The Debian packages are built from debian/ (dpkg-buildpackage).
include(CMakePackageConfigHelpers)

# libkarven (not in a 64-bit Windows build: karven.dll is 32-bit only).
if(TARGET karven)
  install(TARGETS karven EXPORT karvenTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  install(TARGETS karven
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_ONLY)
endif()

# libkarven-rx beside it, in the same export set: karven::rx.
if(TARGET karven_rx)
  install(TARGETS karven_rx EXPORT karvenTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  install(TARGETS karven_rx
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_ONLY)
endif()

set(KARVEN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/karven)
install(EXPORT karvenTargets NAMESPACE karven:: DESTINATION ${KARVEN_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(cmake/karvenConfig.cmake.in
  ${PROJECT_BINARY_DIR}/karvenConfig.cmake INSTALL_DESTINATION ${KARVEN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/karvenConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/karvenConfig.cmake
              ${PROJECT_BINARY_DIR}/karvenConfigVersion.cmake
  DESTINATION ${KARVEN_CMAKE_DIR} COMPONENT development)

# pkg-config: paths relative to the prefix, so a relocated install still works.
file(RELATIVE_PATH KARVEN_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(cmake/karven.pc.in ${PROJECT_BINARY_DIR}/karven.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/karven.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
if(TARGET karven_rx)
  configure_file(cmake/karven-rx.pc.in ${PROJECT_BINARY_DIR}/karven-rx.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/karven-rx.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endif()

# The libraries' calling contracts, for C programmers.
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/karven.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
if(TARGET karven_rx)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/karven_rx.3
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
endif()
