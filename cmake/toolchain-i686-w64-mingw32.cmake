# Cross build of 32-bit Windows programs with mingw-w64 (posix thread model,
# which brings std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KVD_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KVD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KVD_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KVD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every Windows program of the tree runs under Wine here, in the testbed's prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/testbed/wine-run)
