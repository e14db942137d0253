# Checks a Windows program or library against what a host machine offers, from its PE headers
# as objdump reads them. Run with cmake -P:
#   -DOBJDUMP=<objdump for the target>  -DFILE=<the .dll or .exe>
#   -DEXPORTS=<names, ;-separated>   the exact set of exported names (omit for no export check)
#   -DCHECK_IMPORTS=ON               every imported DLL must be one that Windows itself ships
# Prints what it found and fails with a message on the first mismatch; the message is indented, so
# that CMake prints it unwrapped, as the tests that read it expect.
cmake_minimum_required(VERSION 3.25)

# DLLs that come with every Windows since XP (and the API sets of Windows 10 onwards). A
# compiler's own runtime (libstdc++-6, libgcc_s_*, libwinpthread-1, vcruntime140, msvcp140)
# is not among them: a host machine does not have it.
set(SYSTEM_DLLS
    advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll gdi32.dll imm32.dll
    kernel32.dll kernelbase.dll msvcrt.dll ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll
    secur32.dll shell32.dll shlwapi.dll ucrtbase.dll user32.dll userenv.dll version.dll
    winmm.dll ws2_32.dll)

if(NOT OBJDUMP OR NOT FILE)
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DFILE=... [-DEXPORTS=...] [-DCHECK_IMPORTS=ON] -P check-pe.cmake")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump ERROR_VARIABLE problem
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${FILE}: ${problem}")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(exported "")
set(address_entries -1)
set(imported "")
set(in_names OFF)
foreach(line IN LISTS lines)
    # The first such line counts the entries; a later one gives the table's address.
    if(address_entries EQUAL -1 AND line MATCHES "^[ \t]*Export Address Table[ \t]+([0-9a-fA-F]+)$")
        math(EXPR address_entries "0x${CMAKE_MATCH_1}")
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(in_names ON)
    elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
        list(APPEND exported "${CMAKE_MATCH_1}")
    elseif(in_names)
        set(in_names OFF)
    endif()
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
        list(APPEND imported "${CMAKE_MATCH_1}")
    endif()
endforeach()
if(address_entries EQUAL -1)
    set(address_entries 0)
endif()
message(STATUS "${FILE}: exports [${exported}] (${address_entries} entries), imports [${imported}]")

if(DEFINED EXPORTS)
    set(wanted ${EXPORTS})
    list(SORT wanted)
    set(found ${exported})
    list(SORT found)
    list(LENGTH wanted wanted_count)
    if(NOT found STREQUAL wanted)
        message(FATAL_ERROR " exported names are [${found}], expected exactly [${wanted}]")
    endif()
    # An entry exported by ordinal alone has no name; it is still an export.
    if(NOT address_entries EQUAL wanted_count)
        message(FATAL_ERROR "${address_entries} exported entries, expected ${wanted_count}")
    endif()
endif()

if(CHECK_IMPORTS)
    foreach(dll IN LISTS imported)
        string(TOLOWER "${dll}" lower)
        if(NOT lower IN_LIST SYSTEM_DLLS AND NOT lower MATCHES "^api-ms-win-[a-z0-9-]+\\.dll$")
            message(FATAL_ERROR " imports ${dll}, which Windows does not ship")
        endif()
    endforeach()
endif()
