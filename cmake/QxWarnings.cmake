# The project's warnings (QX_WARNINGS), for the main build and for the programs that run at
# build time, which are projects of their own when cross-compiling. QX_WERROR (ON in CI)
# makes each warning an error.
if(NOT DEFINED QX_WARNINGS)
  set(QX_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wundef)
  # 32-bit x86: the byte scans' 16-byte vector values stay inside the library (inline, never
  # passed across an interface), so the note that their calling convention differs without
  # SSE concerns no caller.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "86")
    list(APPEND QX_WARNINGS -Wno-psabi)
  endif()
  # GCC 12 reports overlapping copies and over-long reads inside the standard library's own
  # string and vector code when it inlines them at -O2 and above (GCC bugs 105329, 105545);
  # they name no fault of the caller. Other compilers (clang for the fuzz targets) keep the
  # warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND QX_WARNINGS -Wno-restrict -Wno-stringop-overread)
  endif()
  if(QX_WERROR)
    list(APPEND QX_WARNINGS -Werror)
  endif()
endif()
