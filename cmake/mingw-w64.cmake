# Cross build for 64-bit Windows with mingw-w64 (posix thread model, so
# std::thread and std::mutex work), linked statically so that calvorex.exe
# needs no DLL beside it; tests run under wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DCALVOREX_MINGW_OPENSSL=<prefix of an OpenSSL built for mingw>
#
# `make windows` does all of this (scripts/mingw-openssl builds OpenSSL).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CALVOREX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CALVOREX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CALVOREX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CALVOREX_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw sysroot (and the OpenSSL prefix);
# programs (python3, openssl for test certificates) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${CALVOREX_MINGW_TRIPLE})
if(CALVOREX_MINGW_OPENSSL)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CALVOREX_MINGW_OPENSSL})
  set(OPENSSL_ROOT_DIR ${CALVOREX_MINGW_OPENSSL})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Passed on to the try_compile projects that CMake's checks create.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CALVOREX_MINGW_OPENSSL)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Boost and RapidJSON are header-only and the same for every target, so the
# host's copies serve. Only those two folders are made visible: the rest of
# /usr/include holds glibc headers that must never reach a mingw compile.
set(CALVOREX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(dir boost rapidjson)
  if(NOT EXISTS ${CALVOREX_HOST_HEADERS}/${dir})
    file(MAKE_DIRECTORY ${CALVOREX_HOST_HEADERS})
    file(CREATE_LINK /usr/include/${dir} ${CALVOREX_HOST_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_C_FLAGS_INIT "-isystem ${CALVOREX_HOST_HEADERS}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${CALVOREX_HOST_HEADERS}")
set(Boost_INCLUDE_DIR ${CALVOREX_HOST_HEADERS} CACHE PATH "Boost headers (host copy)")
set(Boost_NO_SYSTEM_PATHS ON)
