# Read by ctest before the tests of the Windows build (TEST_INCLUDE_FILES of tests/): every
# test of the build, the ones gtest_discover_tests finds included, needs the Wine server that
# the wine.server.start test starts for the build's prefix and wine.server.stop stops
# (scripts/wine-run.sh says why). Done here because the discovered tests exist only in the
# files that ctest reads.
macro(add_test name)
    _add_test(${name} ${ARGN})
    if(NOT "${name}" MATCHES "^wine\\.server\\.")
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_server)
    endif()
endmacro()
