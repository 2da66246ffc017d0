# 32-bit Windows build with mingw-w64 (cmake -DCMAKE_TOOLCHAIN_FILE=
# cmake/toolchain-i686-w64-mingw32.cmake). The driver records carry real 32-bit
# addresses here. A 64-bit-only Wine cannot run it, so no emulator is set.
set(VP2_MINGW_TRIPLE i686-w64-mingw32)
set(VP2_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
