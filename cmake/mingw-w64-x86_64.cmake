# Cross-compiles the Windows programs with mingw-w64 (POSIX thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TELMORAX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TELMORAX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TELMORAX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TELMORAX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TELMORAX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The executables carry libstdc++, libgcc and winpthread inside, so they need no mingw DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
