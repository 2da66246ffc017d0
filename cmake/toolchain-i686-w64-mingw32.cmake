# 32-bit Windows build with mingw-w64 (cmake -DCMAKE_TOOLCHAIN_FILE=
# cmake/toolchain-i686-w64-mingw32.cmake). This is the program for Windows XP SP3 and
# later, where the kernel driver can be installed: the -win32 compilers, whose runtime
# imports only what XP has (cmake/imports-i686-w64-mingw32.txt). The driver records
# carry real 32-bit addresses here. Tests need -DVP2_MINGW_THREADS=posix (and a Wine
# that runs 32-bit programs, which a 64-bit-only Wine is not), so no emulator is set.
set(VP2_MINGW_TRIPLE i686-w64-mingw32)
set(VP2_MINGW_PROCESSOR x86)
set(VP2_MINGW_THREADS_DEFAULT win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
