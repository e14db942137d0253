# Checks that a built library runs on any x86 processor until it chooses a vector unit: only
# the functions built for a unit (named for it: Sse2, Avx2, Avx512) may use a vector register.
# A function of the shared code that does, because the compiler inlined a kernel into it or the
# linker kept a kernel file's copy of a shared inline function, would stop a processor without
# that unit before the choice is made. Run with cmake -P:
#   -DOBJDUMP=<objdump for the target>  -DFILE=<the .so or .dll>
# Prints the functions that break the rule and fails, or prints how many functions were read.
cmake_minimum_required(VERSION 3.25)

if(NOT OBJDUMP OR NOT FILE)
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DFILE=... -P check-vector-code.cmake")
endif()
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${FILE} OUTPUT_VARIABLE dump
                ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot disassemble ${FILE}: ${problem}")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(functions 0)
set(current "")
set(offenders "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ <(.+)>:$")
        set(current "${CMAKE_MATCH_1}")
        math(EXPR functions "${functions} + 1")
    elseif(line MATCHES "%[xyz]mm[0-9]|%k[0-7]")
        # Mangled and demangled names alike carry the unit's name.
        if(NOT current MATCHES "Sse2|Avx2|Avx512" AND NOT current IN_LIST offenders)
            list(APPEND offenders "${current}")
        endif()
    endif()
endforeach()

if(functions EQUAL 0)
    message(FATAL_ERROR "${FILE}: no function found in the disassembly (no symbols?)")
endif()
# The findings are indented, so that CMake prints them as they stand: a message wrapped at the
# width CMake chooses breaks wherever the path's length puts a space, and no check could read it.
if(offenders)
    list(JOIN offenders "\n  " named)
    message(FATAL_ERROR " ${FILE}: vector registers outside the units' kernels, in\n  ${named}")
endif()
message(STATUS "${FILE}: ${functions} functions, vector registers only in the units' kernels")
