# A Windows build of the library: named hostcrypt.dll (no "lib" prefix), and exporting
# DispatchAPI alone, under its fast-call decoration "@DispatchAPI@4". The export comes from the
# dllexport on DispatchAPI; nothing else is exported automatically, whatever a static library
# linked in declares. With MinGW-w64, the library and everything linked into it are built
# with the win32 thread model (see cmake/mingw-win32-threads.sh).
function(hostcrypt_windows_dll target)
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    if(MINGW)
        target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols -Wl,--no-undefined)
        if(CMAKE_CXX_COMPILER MATCHES "-posix$")
            set(launcher ${PROJECT_SOURCE_DIR}/cmake/mingw-win32-threads.sh)
            get_target_property(parts ${target} LINK_LIBRARIES)
            foreach(part IN LISTS parts ITEMS ${target})
                if(TARGET ${part})
                    set_target_properties(${part} PROPERTIES
                        CXX_COMPILER_LAUNCHER ${launcher} CXX_LINKER_LAUNCHER ${launcher})
                endif()
            endforeach()
        endif()
    endif()
endfunction()

# The copyright line every file of the release carries.
set(HOSTCRYPT_COPYRIGHT "Copyright (c) 2026 the hostcrypt authors. MIT licence.")

# Gives a Windows library or program a VERSIONINFO resource: the project's version, `description`
# as its FileDescription and its own file name as OriginalFilename.
#   hostcrypt_version_resource(<target> <description>)
function(hostcrypt_version_resource target description)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(HOSTCRYPT_RC_FILE_TYPE "0x1 /* VFT_APP */")
        set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
    else()
        set(HOSTCRYPT_RC_FILE_TYPE "0x2 /* VFT_DLL */")
        set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
    endif()
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    get_target_property(prefix ${target} PREFIX)
    if(NOT prefix)
        set(prefix "")
    endif()
    set(HOSTCRYPT_RC_INTERNAL_NAME ${name})
    set(HOSTCRYPT_RC_FILE_NAME ${prefix}${name}${suffix})
    set(HOSTCRYPT_RC_DESCRIPTION "${description}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version-info.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
