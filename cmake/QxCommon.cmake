# Helpers shared by every CMakeLists of the project.

# On Windows the DLLs and the programs that load them go side by side, as a user
# installs them: the loader finds a DLL in the directory of the program.
if(WIN32 AND NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# Warnings for all project code.
include(QxWarnings)

# On 32-bit Windows the exported __stdcall functions carry decorated names (Name@N) of their
# own besides the undecorated ones of the .def file. The DLL keeps only the .def names
# (--kill-at); its import library is made anew from the decorated names in the objects, each
# importing the undecorated name, so that programs compiled against the header still link.
function(_qx_undecorated_exports name)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    return()
  endif()
  # The objects: the target's own and those of object libraries given as its sources.
  set(objects $<TARGET_OBJECTS:${name}>)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "^\\$<TARGET_OBJECTS:")
      list(APPEND objects ${source})
    endif()
  endforeach()
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "qx_library: dlltool not found (binutils-mingw-w64-i686)")
  endif()
  target_link_options(${name} PRIVATE -Wl,--kill-at,--enable-stdcall-fixup)
  set(decorated ${CMAKE_CURRENT_BINARY_DIR}/${name}_decorated.def)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -z ${decorated} ${objects}
    COMMAND ${CMAKE_DLLTOOL} -d ${decorated} -k -D $<TARGET_FILE_NAME:${name}>
            -l $<TARGET_LINKER_FILE:${name}>
    COMMAND_EXPAND_LISTS
    VERBATIM)
endfunction()

# qx_fault_hooks(TARGET ...)
# Compiles the failure-injection hooks into the targets' own sources when QX_FAULT_INJECTION
# is ON; without it the failure points are constant false and the test hook is not built.
function(qx_fault_hooks)
  if(QX_FAULT_INJECTION)
    foreach(target IN LISTS ARGN)
      target_compile_definitions(${target} PRIVATE QX_FAULT_INJECTION=1)
    endforeach()
  endif()
endfunction()

# qx_library(NAME SOURCES ... [DEF file.def] [FAULT_HOOK symbol] [OBJECTS objlib ...])
# A shared library with a C ABI: only the symbols marked for export are visible;
# on Windows the .def file keeps the exported names undecorated and the library
# carries no "lib" prefix (modelbase.dll, calibrate.dll, rasterout.dll). FAULT_HOOK names
# the test hook's export: it stays in the export list only when QX_FAULT_INJECTION is ON.
# OBJECTS are the object libraries whose objects the library is made of; they are compiled
# as the library's own sources (export macros, fault hooks, visibility).
function(qx_library name)
  cmake_parse_arguments(ARG "" "DEF;FAULT_HOOK" "SOURCES;OBJECTS" ${ARGN})
  set(sources ${ARG_SOURCES})
  foreach(objects IN LISTS ARG_OBJECTS)
    list(APPEND sources $<TARGET_OBJECTS:${objects}>)
  endforeach()
  add_library(${name} SHARED ${sources})
  foreach(target IN ITEMS ${name} ${ARG_OBJECTS})
    target_compile_options(${target} PRIVATE ${QX_WARNINGS})
    set_target_properties(${target} PROPERTIES
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    # Compiling the library itself: its exports are its own (qxcore/export.h).
    target_compile_definitions(${target} PRIVATE QX_BUILDING_LIBRARY=1)
    target_link_libraries(${target} PUBLIC $<BUILD_INTERFACE:qx_export>)
    qx_fault_hooks(${target})
  endforeach()
  # The test hook's header (testing/qxcore/NAME_testing.h) is part of the library's interface
  # only where the hook is compiled in; it is never installed.
  foreach(target IN ITEMS ${name} ${ARG_OBJECTS})
    if(QX_FAULT_INJECTION)
      target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/testing>)
    else()
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/testing)
    endif()
  endforeach()
  if(NOT WIN32)
    # On Linux the files carry a qx prefix, so that they cannot clash with other packages'
    # libraries in the system's library directory (libqxmodelbase.so.0), and a SONAME.
    set_target_properties(${name} PROPERTIES
      OUTPUT_NAME qx${name}
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
    if(ARG_DEF)
      # The export list as the build has it: without the test hook unless it is compiled in.
      file(READ ${ARG_DEF} exports)
      if(ARG_FAULT_HOOK)
        if(NOT exports MATCHES "[ \t]${ARG_FAULT_HOOK}[ \t]*\n")
          message(FATAL_ERROR "${ARG_DEF} does not list the fault hook ${ARG_FAULT_HOOK}")
        endif()
        if(NOT QX_FAULT_INJECTION)
          string(REGEX REPLACE "[ \t]*${ARG_FAULT_HOOK}[ \t]*\n" "" exports "${exports}")
        endif()
      endif()
      set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
      file(GENERATE OUTPUT ${def} CONTENT "${exports}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_DEF})
      target_sources(${name} PRIVATE ${def})
      _qx_undecorated_exports(${name} ${sources})
    endif()
    # Each DLL stands alone: the C++ and GCC runtimes are linked in.
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
endfunction()

# GoogleTest is built from Debian's sources (package googletest) for every target,
# so that the 32-bit, Windows and big-endian builds use the same framework.
macro(qx_add_googletest)
  set(QX_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${QX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
endmacro()

# qx_test(NAME SOURCES ... LIBS ...)
# One test executable, run by CTest as one test (through the cross-compiling
# emulator where there is one).
function(qx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QX_WARNINGS} -Wno-conversion)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(WIN32)
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# qx_host_tool(<var> NAME <tool> DIR <dir>)
# A program that runs at build time on the build machine (image compiler, table
# generator). DIR must be a standalone CMake project (its own cmake_minimum_required
# and project()) that builds the executable <tool>. In a native build it becomes part
# of this build; when cross-compiling it is built for the build machine in a nested
# project. Sets <var> to the program's path and <var>_DEPENDS to the target to depend on.
function(qx_host_tool var)
  cmake_parse_arguments(ARG "" "NAME;DIR" "" ${ARGN})
  if(NOT CMAKE_CROSSCOMPILING)
    if(NOT TARGET ${ARG_NAME})
      add_subdirectory(${ARG_DIR} ${CMAKE_BINARY_DIR}/_host/${ARG_NAME})
    endif()
    set(${var} $<TARGET_FILE:${ARG_NAME}> PARENT_SCOPE)
    set(${var}_DEPENDS ${ARG_NAME} PARENT_SCOPE)
  else()
    include(ExternalProject)
    set(bin ${CMAKE_BINARY_DIR}/_host/${ARG_NAME})
    if(NOT TARGET host_${ARG_NAME})
      ExternalProject_Add(host_${ARG_NAME}
        SOURCE_DIR ${ARG_DIR}
        BINARY_DIR ${bin}
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++
                   -DQX_WERROR=${QX_WERROR}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${bin}/${ARG_NAME})
    endif()
    set(${var} ${bin}/${ARG_NAME} PARENT_SCOPE)
    set(${var}_DEPENDS host_${ARG_NAME} PARENT_SCOPE)
  endif()
endfunction()

# qx_exec_path(<var> <target>)
# The path by which a test program starts the program of <target> (a helper process).
# Where the programs run under an emulator that the system does not start by itself
# (qemu-user without binfmt_misc), that is a script beside it that runs it through the
# emulator; natively it is the program itself, and under Wine the program itself on drive
# Z: (where Wine shows the build machine's files), for CreateProcessW to find.
function(qx_exec_path var target)
  if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}-run)
    set(command "")
    foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
      string(APPEND command "\"${word}\" ")
    endforeach()
    file(GENERATE OUTPUT ${script}
      CONTENT "#!/bin/sh\nexec ${command}\"$<TARGET_FILE:${target}>\" \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
    set(${var} ${script} PARENT_SCOPE)
  elseif(WIN32 AND CMAKE_CROSSCOMPILING)
    set(${var} Z:$<TARGET_FILE:${target}> PARENT_SCOPE)
  else()
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()

# qx_install_rpath(<target> <install-dir>)
# An installed program (or libqxprint) finds the project's libraries relative to its own
# place: its run path is $ORIGIN and the way from <install-dir> (relative to the prefix) to
# the library directory. An installed tree then runs wherever it lies (any prefix, DESTDIR,
# moved or unpacked elsewhere) with a clean environment, as cupsd runs its filters. The
# three libraries load nothing of the project and carry no run path.
function(qx_install_rpath target dir)
  if(WIN32 OR IS_ABSOLUTE "${dir}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}")
    return()
  endif()
  file(RELATIVE_PATH way "/qx/${dir}" "/qx/${CMAKE_INSTALL_LIBDIR}")
  string(REGEX REPLACE "/$" "" way "${way}")
  if(way STREQUAL "")
    set(path "$ORIGIN")
  else()
    set(path "$ORIGIN/${way}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${path}")
endfunction()
