# Cross-building the Windows program (x86-64) with Debian's mingw-w64, the
# POSIX-threads flavour of its compiler (std::thread and std::mutex need it).
# The program is linked statically: it needs no DLL beyond Windows' own.
# Tests run under wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ACCTSETUP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ACCTSETUP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ACCTSETUP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ACCTSETUP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ACCTSETUP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ACCTSETUP_WINE NAMES wine wine64)
if(ACCTSETUP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ACCTSETUP_WINE})
endif()
