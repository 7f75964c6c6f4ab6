cmake_minimum_required(VERSION 3.25)
# The Windows zip made by cpack from this build: each DLL with its .def file and header, and
# each shipped DLL exports exactly the names of the shipped .def file and imports only
# system DLLs (the check of tests/platform, on the files in the zip).
# Usage: cmake -DBUILD_DIR=... -DSCRATCH=... -DOBJDUMP=... -DALLOWED=... -DCHECK=dll_interface.cmake
#              -P windows_zip.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/unpacked)
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake
                        -B ${SCRATCH}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}")
endif()
file(GLOB zips ${SCRATCH}/*.zip)
list(LENGTH zips n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "cpack made ${n} zip files: ${zips}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${SCRATCH}/unpacked
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zips}")
endif()
file(GLOB top ${SCRATCH}/unpacked/*)

if(NOT EXISTS ${top}/include/qxcore/export.h)
  message(FATAL_ERROR "${zips} lacks include/qxcore/export.h, which the libraries' headers include")
endif()
foreach(lib modelbase calibrate rasterout)
  foreach(file bin/${lib}.dll lib/${lib}.def include/qxcore/${lib}.h)
    if(NOT EXISTS ${top}/${file})
      message(FATAL_ERROR "${zips} lacks ${file}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DDLL=${top}/bin/${lib}.dll
                          -DDEF=${top}/lib/${lib}.def "-DALLOWED=${ALLOWED}" -P ${CHECK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the shipped ${lib}.dll:\n${out}")
  endif()
  message(STATUS "${out}")
endforeach()
