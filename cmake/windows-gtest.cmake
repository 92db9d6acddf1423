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
