# Checks that the sources of one folder include only what its layer may use: our headers from
# the folders named (always by their path from the tree's root, never climbing out with ".."),
# and, for a layer kept apart from the operating system, only the C++ standard library's own
# headers. The include roots (hostcrypt_header_root) already keep a target from reaching
# headers of a layer it does not link; this catches what they cannot: system headers, which
# every target sees, and paths that climb through a root's link back into the source tree.
# Run with cmake -P:
#   -DROOT=<source tree>  -DFOLDER=<folder from ROOT>  -DMAY_USE=<folder>,<folder>,...
#   [-DSTANDARD_ONLY=ON]  [-DSTAMP=<file touched when every include passes>]
# The folder's own headers may always be included. Prints each include that breaks the rules
# and fails.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT FOLDER)
    message(FATAL_ERROR "usage: cmake -DROOT=... -DFOLDER=... [-DMAY_USE=a,b] "
                        "[-DSTANDARD_ONLY=ON] [-DSTAMP=...] -P check-includes.cmake")
endif()

# The headers of the C++20 standard library, the C library's among them in their C++ names.
set(standard_headers
    algorithm any array atomic barrier bit bitset charconv chrono compare complex concepts
    condition_variable coroutine deque exception execution expected filesystem format
    forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
    iterator latch limits list locale map memory memory_resource mutex new numbers numeric
    optional ostream queue random ranges ratio regex scoped_allocator semaphore set
    shared_mutex source_location span sstream stack stdexcept stop_token streambuf string
    string_view syncstream system_error thread tuple type_traits typeindex typeinfo
    unordered_map unordered_set utility valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
    # ... and the C names of the two that a header for C programs includes too.
    stddef.h stdint.h)

string(REPLACE "," ";" may_use "${MAY_USE}")
list(APPEND may_use "${FOLDER}")

file(GLOB files LIST_DIRECTORIES false "${ROOT}/${FOLDER}/*.h" "${ROOT}/${FOLDER}/*.cpp")
list(SORT files)
set(problems "")
foreach(file IN LISTS files)
    file(RELATIVE_PATH shown "${ROOT}" "${file}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
            list(APPEND problems "${shown}: '${line}' names no header that can be checked")
            continue()
        endif()
        set(quote "${CMAKE_MATCH_1}")
        set(header "${CMAKE_MATCH_2}")
        if(header MATCHES "(^|/)\\.\\.(/|$)")
            list(APPEND problems "${shown}: '${header}' climbs out of a folder with '..'")
        elseif(quote STREQUAL "\"")
            set(allowed OFF)
            foreach(folder IN LISTS may_use)
                string(FIND "${header}" "${folder}/" at)
                if(at EQUAL 0)
                    string(LENGTH "${folder}/" prefix)
                    string(SUBSTRING "${header}" ${prefix} -1 rest)
                    # Only the folder's own headers, not those of a folder below it.
                    if(NOT rest MATCHES "/")
                        set(allowed ON)
                    endif()
                endif()
            endforeach()
            if(NOT allowed)
                list(TRANSFORM may_use APPEND "/" OUTPUT_VARIABLE folders)
                list(JOIN folders ", " folders)
                list(APPEND problems
                     "${shown}: '${header}' lies outside what ${FOLDER}/ may use (${folders})")
            endif()
        elseif(STANDARD_ONLY AND NOT header IN_LIST standard_headers)
            set(why "${FOLDER}/ stays apart from the operating system")
            list(APPEND problems "${shown}: <${header}> is not a C++ standard header, and ${why}")
        endif()
    endforeach()
endforeach()

if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "includes that run against the layers:\n  ${text}")
endif()
if(STAMP)
    file(TOUCH "${STAMP}")
endif()
