# Shared part of the Windows cross toolchains: a mingw-w64 compiler for the triple in
# VP2_MINGW_TRIPLE with the thread model in VP2_MINGW_THREADS, static runtime so the .exe
# runs without any DLL of the compiler, the PE version of the oldest Windows the program
# is for, and Wine, when it is there, to run the built programs on this machine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VP2_MINGW_PROCESSOR})

# posix: the runtime brings winpthreads, which GoogleTest needs for std::mutex, and with
# it imports of newer Windows versions (GetTickCount64 from Vista on). win32: no
# std::mutex, so no tests, but a runtime that imports only what older Windows has.
set(VP2_MINGW_THREADS ${VP2_MINGW_THREADS_DEFAULT} CACHE STRING
    "Thread model of the mingw-w64 compilers: posix (tests) or win32 (older Windows)")
set_property(CACHE VP2_MINGW_THREADS PROPERTY STRINGS posix win32)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VP2_MINGW_THREADS)
set(CMAKE_C_COMPILER ${VP2_MINGW_TRIPLE}-gcc-${VP2_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${VP2_MINGW_TRIPLE}-g++-${VP2_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${VP2_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VP2_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The functions the program may import, and the line "windows MAJOR.MINOR" naming the
# oldest Windows that has them all: the PE os and subsystem versions are set to it, so
# an older Windows refuses the program at once instead of missing a function.
set(VP2_IMPORT_LIST ${CMAKE_CURRENT_LIST_DIR}/imports-${VP2_MINGW_TRIPLE}.txt)
file(STRINGS ${VP2_IMPORT_LIST} windows_line REGEX "^windows [0-9]+\\.[0-9]+$")
string(REGEX MATCH "([0-9]+)\\.([0-9]+)" windows_version "${windows_line}")
set(windows_major ${CMAKE_MATCH_1})
set(windows_minor ${CMAKE_MATCH_2})
if(windows_major STREQUAL "")
  message(FATAL_ERROR "${VP2_IMPORT_LIST} has no line \"windows MAJOR.MINOR\"")
endif()

# No libstdc++, libgcc or winpthread DLL next to the executable, or next to a DLL the
# tests build.
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--major-os-version,${windows_major},--minor-os-version,${windows_minor},--major-subsystem-version,${windows_major},--minor-subsystem-version,${windows_minor}")
