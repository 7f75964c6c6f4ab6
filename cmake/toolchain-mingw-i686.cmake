# 32-bit Windows DLLs with mingw-w64; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QX_MINGW i686-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex, which the win32 model of
# GCC 12 lacks. Its winpthread is linked in statically with the other runtimes.
find_program(CMAKE_C_COMPILER NAMES ${QX_MINGW}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QX_MINGW}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QX_MINGW}-windres REQUIRED)
find_program(QX_OBJDUMP NAMES ${QX_MINGW}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${QX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every test program runs under Wine with a prefix inside the build directory.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine-prefix)
