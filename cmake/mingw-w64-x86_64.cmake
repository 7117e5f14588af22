# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# std::thread and std::mutex work). The runtime is linked statically: the programs
# need only the system's own DLLs.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tessaly_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tessaly_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tessaly_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_tessaly_mingw}-windres)

# Headers and libraries of the target only; programs (and header-only packages such
# as CLI11 and nlohmann-json) still come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_tessaly_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under wine; scripts/windows.sh gives it a prefix of its own.
find_program(TESSALY_WINE wine)
if(TESSALY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSALY_WINE})
endif()
