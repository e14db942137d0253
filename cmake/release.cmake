# What a release holds, and how CPack packs it (scripts/package.sh runs cpack on the configs
# written here).
#   windows-x86: hostcrypt-VERSION-win32.zip  hostcrypt.dll, hostcrypt.exe
#   native:      hostcrypt-VERSION-linux.tar.gz  the 64-bit tool and the SQLite extension
#                (sqlite/hostcrypt.so, bindings/sqlite), with the 32-bit libhostcrypt.so
#                taken from the linux-x86 build beside it; and the .debs hostcrypt (the tool),
#                libhostcrypt1 and libhostcrypt-dev (the C API)
# Each archive holds one folder with the files above, its guide (README-windows.txt in the zip,
# README.md in the Linux archive), LICENSE and SHA256SUMS.
# Installing with the component "release" lays the files out; the rest of the tree (tests,
# the reference host) is not installed.

# What scripts/package.sh builds in each tree before it packs.
# The 32-bit Linux tree gives the library alone: the Linux release's tool is the 64-bit one.
set(release_parts hostcrypt)
if(WIN32 OR NOT HOSTCRYPT_LIBRARY)
    list(APPEND release_parts hostcrypt_tool hostcrypt_sqlite)
endif()
# The native tree's .debs carry the C API too.
if(NOT WIN32 AND NOT HOSTCRYPT_LIBRARY)
    list(APPEND release_parts hostcrypt_shared hostcrypt_static)
endif()
add_custom_target(hostcrypt_release)
foreach(part IN LISTS release_parts)
    if(TARGET ${part})
        add_dependencies(hostcrypt_release ${part})
    endif()
endforeach()

# The zip's guide is written for someone on Windows, with the line ends that Windows' own tools
# show right; the tree keeps it with plain line feeds, as every other file.
if(WIN32)
    set(release_guide_source ${PROJECT_SOURCE_DIR}/README-windows.txt)
    set(release_guide ${CMAKE_BINARY_DIR}/release/README-windows.txt)
    file(READ ${release_guide_source} guide_text)
    string(REPLACE "\r\n" "\n" guide_text "${guide_text}")
    string(REPLACE "\n" "\r\n" guide_text "${guide_text}")
    file(WRITE ${release_guide} "${guide_text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${release_guide_source})
else()
    set(release_guide ${PROJECT_SOURCE_DIR}/README.md)
endif()
# The release's component is installed only by name (cpack names it), so that a plain
# `cmake --install` lays out the tool and the C API where Unix expects them.
install(FILES ${release_guide} ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION . COMPONENT release EXCLUDE_FROM_ALL)
if(TARGET hostcrypt)
    if(WIN32)
        install(TARGETS hostcrypt
                RUNTIME DESTINATION . COMPONENT release EXCLUDE_FROM_ALL
                ARCHIVE DESTINATION lib COMPONENT import_library EXCLUDE_FROM_ALL)
    else()
        install(TARGETS hostcrypt LIBRARY DESTINATION . COMPONENT release EXCLUDE_FROM_ALL)
    endif()
endif()
if(TARGET hostcrypt_tool AND hostcrypt_tool IN_LIST release_parts)
    install(TARGETS hostcrypt_tool RUNTIME DESTINATION . COMPONENT release EXCLUDE_FROM_ALL)
endif()
if(TARGET hostcrypt_tool AND NOT WIN32)
    install(TARGETS hostcrypt_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

# cpack builds what it installs (scripts/package.sh builds the release's targets first), not
# every test program of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME hostcrypt)
set(CPACK_PACKAGE_VENDOR "the hostcrypt authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ENCRYPT and DECRYPT for the host application, and the hostcrypt tool")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/build/release)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/release-checksums.cmake)
set(CPACK_PROJECT_NAME_FOR_INSTALL hostcrypt)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win32)
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};hostcrypt;release;/")
elseif(NOT HOSTCRYPT_LIBRARY)
    # Where the preset puts it: build/linux-x86, with the suffix of the emulated trees that
    # scripts/test.sh builds when it forces the emulator.
    set(HOSTCRYPT_RELEASE_LIBRARY_BUILD
        ${PROJECT_SOURCE_DIR}/build/linux-x86$ENV{HOSTCRYPT_BUILD_SUFFIX} CACHE PATH
        "The linux-x86 build whose libhostcrypt.so goes into the Linux release")
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_SYSTEM_NAME linux)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${CMAKE_BINARY_DIR};hostcrypt;release;/"
        "${HOSTCRYPT_RELEASE_LIBRARY_BUILD};hostcrypt;release;/")

    # Three .debs, each with the licence as its copyright file: the tool (hostcrypt), the C
    # API's shared library (libhostcrypt1) and its development files (libhostcrypt-dev: the
    # header, the archive, pkg-config and the CMake package). cmake/release-generator.cmake
    # points CPack's DEB generator at these components.
    install(TARGETS hostcrypt_tool RUNTIME DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
    foreach(package_component hostcrypt:deb libhostcrypt1:lib_copyright
                              libhostcrypt-dev:dev_copyright)
        string(REPLACE ":" ";" pair ${package_component})
        list(GET pair 0 package)
        list(GET pair 1 component)
        install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/${package}
                RENAME copyright COMPONENT ${component} EXCLUDE_FROM_ALL)
    endforeach()
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/release-generator.cmake)
    set(CPACK_HOSTCRYPT_TOOL_BUILD ${CMAKE_BINARY_DIR})
    set(CPACK_HOSTCRYPT_SOVERSION ${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the hostcrypt authors")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "The hostcrypt tool applies the keyed, self-inverse byte transform of the hostcrypt
library outside its host application, for scripts, migrations and checks. It hides text
from casual reading; it is not strong encryption.")
else()
    # The 32-bit builds feed the Linux release; they make none of their own.
    return()
endif()
include(CPack)
