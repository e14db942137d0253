# A Windows build of the library: named hostcrypt.dll (no "lib" prefix), and exporting
# DispatchAPI alone, under its fast-call decoration "@DispatchAPI@4". The export comes from the
# dllexport on DispatchAPI; nothing else is exported automatically, whatever a static library
# linked in declares.
function(hostcrypt_windows_dll target)
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    if(MINGW)
        target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols -Wl,--no-undefined)
    endif()
endfunction()
