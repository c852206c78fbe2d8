# The same 32-bit Windows target as toolchain-i686-w64-mingw32.cmake, compiled by clang:
# mingw-w64's headers and import libraries, and GCC's posix-thread libstdc++, libgcc and
# winpthreads, linked by the same GNU linker. Clang 14 does not find GCC's folder of a
# Debian mingw-w64 install by itself ("12-posix" is not a version to it), so it is asked of
# the GCC driver and handed over.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KVD_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${KVD_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${KVD_MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${KVD_MINGW_PREFIX}-windres)

execute_process(COMMAND ${KVD_MINGW_PREFIX}-gcc-posix -print-libgcc-file-name
                OUTPUT_VARIABLE kvd_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kvd_rc)
if(NOT kvd_rc EQUAL 0 OR NOT EXISTS "${kvd_libgcc}")
  message(FATAL_ERROR "${KVD_MINGW_PREFIX}-gcc-posix (g++-mingw-w64-i686) is needed for its libraries")
endif()
get_filename_component(KVD_MINGW_GCC_DIR "${kvd_libgcc}" DIRECTORY)
set(kvd_cxx "${KVD_MINGW_GCC_DIR}/include/c++")
# GCC's mingw-w64 libraries keep thread_local variables (std::call_once's among them) in
# emulated TLS: clang must do the same to link with them.
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls -stdlib++-isystem ${kvd_cxx}")
string(APPEND CMAKE_CXX_FLAGS_INIT
       " -stdlib++-isystem ${kvd_cxx}/${KVD_MINGW_PREFIX} -stdlib++-isystem ${kvd_cxx}/backward")
# -pthread: winpthreads after libstdc++, as the posix-thread GCC driver links it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-pthread -L${KVD_MINGW_GCC_DIR}")

set(CMAKE_FIND_ROOT_PATH /usr/${KVD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/testbed/wine-run)
