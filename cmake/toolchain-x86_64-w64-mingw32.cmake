# 64-bit Windows build with mingw-w64; the test programs run through Wine
# (cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake). The -posix
# compilers build the program and its tests alike; the program is for Windows Vista and
# later (cmake/imports-x86_64-w64-mingw32.txt).
set(VP2_MINGW_TRIPLE x86_64-w64-mingw32)
set(VP2_MINGW_PROCESSOR AMD64)
set(VP2_MINGW_THREADS_DEFAULT posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Debian's wine64 package puts its loader outside PATH.
find_program(VP2_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine
             DOC "Wine loader that runs the 64-bit test programs")
if(VP2_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VP2_WINE})
endif()
