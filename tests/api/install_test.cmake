# Installs the build into a fresh prefix and builds a C program against it twice over, as users
# do: with find_package(hostcrypt) (shared and static) and with pkg-config. Each program must
# run and give the vector's bytes.
#   cmake -DBUILD=<build tree> -DWORK=<empty folder> -DSOURCE=<c_consumer.c>
#         -DCONSUMER=<consumer project> -DCC=<C compiler> -P install_test.cmake
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
foreach(expected include/hostcrypt.h)
    if(NOT EXISTS "${prefix}/${expected}")
        message(FATAL_ERROR "the install lacks ${expected}")
    endif()
endforeach()
file(GLOB_RECURSE pc_files "${prefix}/*/hostcrypt.pc")
file(GLOB_RECURSE shared "${prefix}/*/libhostcrypt.so.1")
if(NOT pc_files OR NOT shared)
    message(FATAL_ERROR "the install lacks hostcrypt.pc or libhostcrypt.so.1")
endif()
get_filename_component(libdir "${shared}" DIRECTORY)

# find_package, as a CMake project would.
run(${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK}/consumer" -DCMAKE_C_COMPILER=${CC}
    -DCMAKE_PREFIX_PATH=${prefix} -DSOURCE=${SOURCE})
run(${CMAKE_COMMAND} --build "${WORK}/consumer")
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} "${WORK}/consumer/consumer_shared")
run("${WORK}/consumer/consumer_static")

# pkg-config, as a Makefile would: the .pc file finds the prefix from where it lies.
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
execute_process(COMMAND pkg-config --cflags --libs hostcrypt OUTPUT_VARIABLE flags
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find hostcrypt under ${pc_dir}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CC} -std=c99 -Wall -Werror "${SOURCE}" ${flags} -o "${WORK}/pc_consumer")
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} "${WORK}/pc_consumer")
message(STATUS "installed C API found by find_package and pkg-config")
