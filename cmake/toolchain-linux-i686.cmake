# Linux i386 (-m32) on an x86-64 build machine: the 32-bit record layouts. The programs run
# directly where the kernel runs 32-bit programs, otherwise (its IA-32 emulation turned off)
# under qemu-user, with the i386 libraries of the build machine; build-time programs are built
# for the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# 64-bit file and directory offsets: a file system's directory offsets may not fit in 32 bits
# (then the 32-bit readdir fails), as under qemu-user, where the kernel serves a 64-bit process.
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# The i386 dynamic loader of the build machine runs only where 32-bit programs do.
execute_process(COMMAND /lib/ld-linux.so.2 --version RESULT_VARIABLE QX_I386_RUNS OUTPUT_QUIET
                ERROR_QUIET)
if(NOT QX_I386_RUNS EQUAL 0)
  find_program(QX_QEMU_I386 NAMES qemu-i386 qemu-i386-static REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QX_QEMU_I386})
endif()
