# Runs one SQL file through the sqlite3 shell with the extension loaded and compares what the
# shell prints with the expected files: NAME.out for its standard output and, where it exists,
# NAME.err for its errors (the two streams are compared apart, since their order between them
# is not kept).
#   cmake -DSQLITE3=<sqlite3> -DEXTENSION=<hostcrypt.so> -DSQL=<NAME.sql> -DWORK=<dir>
#         -P run_sql.cmake
get_filename_component(name "${SQL}" NAME_WE)
get_filename_component(dir "${SQL}" DIRECTORY)
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${SQLITE3}" -batch -cmd ".load ${EXTENSION}" :memory:
                INPUT_FILE "${SQL}" WORKING_DIRECTORY "${dir}"
                OUTPUT_FILE "${WORK}/${name}.out" ERROR_FILE "${WORK}/${name}.err"
                RESULT_VARIABLE status)
set(failed "")
foreach(stream out err)
    set(expected "${dir}/${name}.${stream}")
    set(actual "${WORK}/${name}.${stream}")
    if(NOT EXISTS "${expected}")
        file(READ "${actual}" text)
        if(NOT text STREQUAL "")
            message("${name}.sql wrote to standard ${stream}, where nothing was expected:\n${text}")
            set(failed yes)
        endif()
        continue()
    endif()
    execute_process(COMMAND diff -u "${expected}" "${actual}" OUTPUT_VARIABLE difference
                    RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
        message("${name}.sql: standard ${stream} differs from ${name}.${stream}:\n${difference}")
        set(failed yes)
    endif()
endforeach()
# The shell fails when a statement failed: exactly when errors are expected.
if(EXISTS "${dir}/${name}.err")
    if(status EQUAL 0)
        set(failed yes)
        message("${name}.sql: the shell succeeded where errors were expected")
    endif()
elseif(NOT status EQUAL 0)
    set(failed yes)
    message("${name}.sql: the shell failed (${status})")
endif()
if(failed)
    message(FATAL_ERROR "${name}.sql failed; its output is in ${WORK}")
endif()
