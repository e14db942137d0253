# GoogleTest for the MinGW-w64 build: no Windows package exists on the build machine, so it is
# built here from the sources that Debian's googletest package installs.
set(HOSTCRYPT_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources, built for the Windows test programs")
if(NOT EXISTS ${HOSTCRYPT_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${HOSTCRYPT_GOOGLETEST_SOURCE}: "
                        "run scripts/setup.sh windows")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)  # Windows threads
add_subdirectory(${HOSTCRYPT_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Its sources do not meet our warning flags; they are not ours to fix.
set_target_properties(gtest PROPERTIES COMPILE_OPTIONS "")
# GTest::gtest_main runs a main of our own: see tests/support/gtest_main.cpp.
set_property(TARGET gtest_main PROPERTY SOURCES ${PROJECT_SOURCE_DIR}/tests/support/gtest_main.cpp)
