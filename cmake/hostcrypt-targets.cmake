# How the tree's targets are put together.

# Include roots. No target sees the source tree as a whole: each one publishes a root of its
# own that holds only its directory (or the few headers named), so `#include "frame/..."`
# compiles only in a target that links the frame. An include that runs against the layering
# fails to compile instead of waiting for a reviewer to notice.
#   hostcrypt_header_root(<target> <PUBLIC|PRIVATE|INTERFACE> <dir> [<header>...])
function(hostcrypt_header_root target scope dir)
    string(TOLOWER "${scope}" kind)
    set(root "${CMAKE_BINARY_DIR}/include/${target}.${kind}")
    if(ARGN)
        file(MAKE_DIRECTORY "${root}/${dir}")
        foreach(header IN LISTS ARGN)
            hostcrypt_link_into_root("${PROJECT_SOURCE_DIR}/${dir}/${header}" "${root}/${dir}/${header}")
        endforeach()
    else()
        get_filename_component(parent "${root}/${dir}" DIRECTORY)
        file(MAKE_DIRECTORY "${parent}")
        hostcrypt_link_into_root("${PROJECT_SOURCE_DIR}/${dir}" "${root}/${dir}")
    endif()
    target_include_directories(${target} ${scope} "${root}")
endfunction()

function(hostcrypt_link_into_root original link)
    if(NOT IS_SYMLINK "${link}")
        file(CREATE_LINK "${original}" "${link}" SYMBOLIC)
    endif()
endfunction()

# A library that the host loads: the frame, the platform layer, the handler and the keystream,
# with the one entry file that names its function table. It exports DispatchAPI and nothing
# else.
function(hostcrypt_add_library name entry)
    add_library(${name} SHARED ${entry} ${ARGN})
    target_link_libraries(${name} PRIVATE
        hostcrypt_frame hostcrypt_platform hostcrypt_handler hostcrypt_keystream)
    if(NOT WIN32)
        target_link_options(${name} PRIVATE
            -Wl,--version-script=${PROJECT_SOURCE_DIR}/frame/exports.map
            $<$<BOOL:${HOSTCRYPT_NO_UNDEFINED}>:-Wl,--no-undefined>)
        set_target_properties(${name} PROPERTIES
            LINK_DEPENDS ${PROJECT_SOURCE_DIR}/frame/exports.map)
    else()
        hostcrypt_windows_dll(${name})
    endif()
endfunction()
