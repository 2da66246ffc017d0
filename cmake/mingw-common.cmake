# Shared part of the Windows cross toolchains: a mingw-w64 compiler for the triple in
# VP2_MINGW_TRIPLE, static runtime so the .exe runs without any DLL of the compiler,
# and Wine, when it is there, to run the built programs on this machine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VP2_MINGW_PROCESSOR})

# The -posix variants: the -win32 threading model of this GCC lacks std::mutex,
# which GoogleTest needs.
set(CMAKE_C_COMPILER ${VP2_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VP2_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VP2_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VP2_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++, libgcc or winpthread DLL next to the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
