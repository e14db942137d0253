# `cmake --install` lays out the C API as Unix programs expect it: the header, the libraries,
# a pkg-config file and a CMake package, so that both `pkg-config --cflags --libs hostcrypt`
# and `find_package(hostcrypt)` find it under the prefix.
include(CMakePackageConfigHelpers)

install(TARGETS ${installed} EXPORT hostcrypt-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/hostcrypt.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/hostcrypt)
install(EXPORT hostcrypt-targets NAMESPACE hostcrypt:: DESTINATION ${package_dir}
        FILE hostcrypt-targets.cmake COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/hostcrypt-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/hostcrypt-config.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/hostcrypt-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/hostcrypt-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/hostcrypt-config-version.cmake
        DESTINATION ${package_dir} COMPONENT dev)

# The .pc file finds its prefix from where it lies, so the tree can be installed anywhere.
file(RELATIVE_PATH pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/hostcrypt.pc.in ${CMAKE_CURRENT_BINARY_DIR}/hostcrypt.pc
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/hostcrypt.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
