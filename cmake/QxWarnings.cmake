# The project's warnings (QX_WARNINGS), for the main build and for the programs that run at
# build time, which are projects of their own when cross-compiling. QX_WERROR (ON in CI)
# makes each warning an error.
if(NOT DEFINED QX_WARNINGS)
  set(QX_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wundef)
  if(QX_WERROR)
    list(APPEND QX_WARNINGS -Werror)
  endif()
endif()
