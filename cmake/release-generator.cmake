# Read by cpack for each package it makes from the native tree's config: the .deb takes the
# tool alone, installed under /usr, and needs no SHA256SUMS (dpkg keeps its own sums).
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_HOSTCRYPT_TOOL_BUILD};hostcrypt;deb;/")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_PRE_BUILD_SCRIPTS "")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyed byte transform of the hostcrypt host extension, for files and pipes")
endif()
