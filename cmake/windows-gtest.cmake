# GoogleTest for the Windows cross build. Debian's libgtest is built for
# Linux, so the test framework is built here from Debian's googletest source
# package (/usr/src/googletest) with the cross compiler.
set(CALVOREX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${CALVOREX_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${CALVOREX_GTEST_SOURCE}: install the googletest package")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${CALVOREX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Its own CMake files define the GTest::gtest, GTest::gmock, ... aliases.

# Unit tests that need a POSIX system (they run the shell-script stand-ins of
# tests/standins, or use POSIX calls to set up) are left out of the Windows
# build; what they test is platform-neutral and runs in the Linux build.
set(CALVOREX_TEST_EXCLUDE "/calvorexAD/(ad_actions|ad_read|ps_exec)_test\\.cpp$")
