# Read by cpack for each package it makes from the native tree's config. The .debs are
# installed under /usr and need no SHA256SUMS (dpkg keeps its own sums): one package per group
# of components, named as Debian names a program, a shared library and its development files.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_HOSTCRYPT_TOOL_BUILD};hostcrypt;ALL;/")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_PRE_BUILD_SCRIPTS "")
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
    set(CPACK_COMPONENTS_ALL deb lib lib_copyright dev dev_copyright)
    set(CPACK_COMPONENT_DEB_GROUP tool)
    set(CPACK_COMPONENT_LIB_GROUP library)
    set(CPACK_COMPONENT_LIB_COPYRIGHT_GROUP library)
    set(CPACK_COMPONENT_DEV_GROUP development)
    set(CPACK_COMPONENT_DEV_COPYRIGHT_GROUP development)

    set(CPACK_DEBIAN_TOOL_PACKAGE_NAME hostcrypt)
    set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_TOOL_DESCRIPTION "keyed byte transform of the hostcrypt host extension, for files and pipes
 ${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")

    set(lib libhostcrypt${CPACK_HOSTCRYPT_SOVERSION})
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${lib})
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "keyed byte transform of the hostcrypt host extension, C library
 The C API of hostcrypt: the keyed, self-inverse byte transform behind the host
 application's ENCRYPT and DECRYPT, for programs and language bindings. It hides
 text from casual reading; it is not strong encryption.")

    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libhostcrypt-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${lib} (= ${CPACK_PACKAGE_VERSION})")
    set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "keyed byte transform of the hostcrypt host extension, development files
 hostcrypt.h, the static library libhostcrypt.a, a pkg-config file and a CMake
 package (find_package(hostcrypt)) for building programs on the C API of hostcrypt.")
endif()
