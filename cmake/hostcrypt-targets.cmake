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
        hostcrypt_clear_stale_links("${root}" "${dir}/")
        file(MAKE_DIRECTORY "${root}/${dir}")
        foreach(header IN LISTS ARGN)
            hostcrypt_link_into_root("${PROJECT_SOURCE_DIR}/${dir}/${header}" "${root}/${dir}/${header}")
        endforeach()
    else()
        hostcrypt_clear_stale_links("${root}" "${dir}")
        get_filename_component(parent "${root}/${dir}" DIRECTORY)
        file(MAKE_DIRECTORY "${parent}")
        hostcrypt_link_into_root("${PROJECT_SOURCE_DIR}/${dir}" "${root}/${dir}")
    endif()
    target_include_directories(${target} ${scope} "${root}")
endfunction()

# A build tree configured before a folder moved may hold, on the way to a link, a link that an
# older layout made to a whole source folder: what is made below it would land in the source
# tree. Such a link is removed (the link alone), so that the path is made afresh in the root.
# Every folder of `dir` up to its last "/" is checked.
function(hostcrypt_clear_stale_links root dir)
    set(path "${root}")
    string(REPLACE "/" ";" parts "${dir}")
    list(POP_BACK parts)
    foreach(part IN LISTS parts)
        set(path "${path}/${part}")
        if(IS_SYMLINK "${path}")
            file(REMOVE "${path}")
            return()
        endif()
    endforeach()
endfunction()

# Where a link goes, an older layout may have left a link to another place or a folder of links
# (inside the build tree: the links on the way there were cleared first); it is replaced.
function(hostcrypt_link_into_root original link)
    if(IS_SYMLINK "${link}")
        file(READ_SYMLINK "${link}" current)
        if(current STREQUAL original)
            return()
        endif()
        file(REMOVE "${link}")
    elseif(IS_DIRECTORY "${link}")
        file(REAL_PATH "${link}" real)
        file(REAL_PATH "${CMAKE_BINARY_DIR}" build)
        string(FIND "${real}/" "${build}/" at)
        if(NOT at EQUAL 0)
            message(FATAL_ERROR "${link} leads out of the build tree, to ${real}")
        endif()
        file(REMOVE_RECURSE "${link}")
    endif()
    file(CREATE_LINK "${original}" "${link}" SYMBOLIC)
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

# Holds a target's folder to its layer at every build: its sources may include our headers only
# from the folders named after MAY_USE (and their own), and with STANDARD_HEADERS_ONLY no
# header but the C++ standard library's, so that the operating system stays out. The include
# roots cannot refuse a system header, which every target sees; cmake/check-includes.cmake
# says what it checks. A source that breaks the rule fails the build before it compiles.
#   hostcrypt_check_includes(<target> [STANDARD_HEADERS_ONLY] [MAY_USE <folder>...])
function(hostcrypt_check_includes target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "STANDARD_HEADERS_ONLY" "" "MAY_USE")
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    file(GLOB sources CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    set(script "${PROJECT_SOURCE_DIR}/cmake/check-includes.cmake")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.includes-checked")
    list(JOIN arg_MAY_USE "," may_use)
    set(standard_only OFF)
    if(arg_STANDARD_HEADERS_ONLY)
        set(standard_only ON)
    endif()
    add_custom_command(OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DFOLDER=${folder}
                "-DMAY_USE=${may_use}" -DSTANDARD_ONLY=${standard_only} -DSTAMP=${stamp}
                -P ${script}
        DEPENDS ${sources} ${script}
        COMMENT "Checking the includes of ${folder}/"
        VERBATIM)
    target_sources(${target} PRIVATE "${stamp}")
endfunction()
