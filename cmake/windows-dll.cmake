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
