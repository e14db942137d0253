# HOSTCRYPT_FORCE_QEMU=1 in the environment of the first configure runs the 32-bit programs
# (Linux ones, and Wine) under qemu even where the kernel runs them, so that both kinds of
# machine can be tried on one. The build keeps that choice in its cache.
if(NOT DEFINED HOSTCRYPT_FORCE_QEMU)
    if("$ENV{HOSTCRYPT_FORCE_QEMU}" STREQUAL "1")
        set(_forced ON)
    else()
        set(_forced OFF)
    endif()
    set(HOSTCRYPT_FORCE_QEMU ${_forced} CACHE BOOL
        "Run the 32-bit programs under qemu even where the kernel runs them")
endif()
