# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain.
# The -posix compiler variant is the one whose C++ library has std::thread,
# std::mutex and std::condition_variable (the -win32 variant lacks them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BREVANT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BREVANT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BREVANT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BREVANT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BREVANT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: no libgcc, libstdc++ or winpthread DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test executables run under wine on the build machine.
find_program(BREVANT_WINE wine)
if(BREVANT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BREVANT_WINE})
endif()
