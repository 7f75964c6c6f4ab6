# The fuzz targets: qx_fuzzer is given by the includer (libFuzzer build, or the replay
# build of tests/reliability). A target is listed only when its library is part of the tree.
set(QX_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

if(TARGET rasterout_objects)
  # Linked with the library's objects (it reads the pixel shifts of the context), so the
  # exports are declared as the library's own.
  qx_fuzzer(rasterout_calls SOURCES ${QX_FUZZ_DIR}/rasterout_calls.cpp LIBS rasterout_objects rasterout_internals
    DEFINES QX_BUILDING_LIBRARY=1)
endif()

if(TARGET calibrate)
  set(QX_CAL_SRC ${PROJECT_SOURCE_DIR}/src/calibrate)
  if(WIN32)
    set(QX_CAL_PLATFORM ${QX_CAL_SRC}/platform_win32.cpp)
  else()
    set(QX_CAL_PLATFORM ${QX_CAL_SRC}/platform_posix.cpp)
  endif()
  qx_fuzzer(calibrate_table SOURCES ${QX_FUZZ_DIR}/calibrate_table.cpp LIBS calibrate)
  qx_fuzzer(calibrate_call SOURCES ${QX_FUZZ_DIR}/calibrate_call.cpp LIBS calibrate)
  # The list parser and the naming, without the rest of the library.
  qx_fuzzer(calibrate_list
    SOURCES ${QX_FUZZ_DIR}/calibrate_list.cpp ${QX_CAL_SRC}/list_file.cpp
            ${QX_CAL_SRC}/file_layer.cpp ${QX_CAL_PLATFORM}
    INCLUDES ${QX_CAL_SRC} ${QX_CAL_SRC}/include LIBS qx_export)
endif()

if(TARGET modelbase)
  # Its printers are the store's on POSIX, the spooler's on Windows (test_printers.h).
  qx_fuzzer(modelbase_query SOURCES ${QX_FUZZ_DIR}/modelbase_query.cpp
    LIBS modelbase $<$<BOOL:${WIN32}>:qx_test_printers>)
  qx_fuzzer(modelbase_image SOURCES ${QX_FUZZ_DIR}/modelbase_image.cpp
    LIBS qxmodelengine_static qxmodelrules)
endif()

set(QX_DECODER_SRC ${PROJECT_SOURCE_DIR}/tools/decoder)
if(EXISTS ${QX_DECODER_SRC}/include/qxcore/decode.h)
  qx_fuzzer(qxtool_decoder
    SOURCES ${QX_FUZZ_DIR}/qxtool_decoder.cpp ${PROJECT_SOURCE_DIR}/src/stream/stream.cpp
            ${PROJECT_SOURCE_DIR}/src/stream/page_format.cpp ${QX_DECODER_SRC}/lines.cpp ${QX_DECODER_SRC}/sheets.cpp ${QX_DECODER_SRC}/describe.cpp
            ${QX_DECODER_SRC}/job.cpp
    INCLUDES ${QX_DECODER_SRC}/include ${PROJECT_SOURCE_DIR}/src/stream/include)
endif()

if(TARGET qxprint)
  qx_fuzzer(print_pictures SOURCES ${QX_FUZZ_DIR}/print_pictures.cpp LIBS qxprint)
endif()

# The CUPS driver's filter, its source compiled into each target (cups_common.h), with the PPD
# the generator writes.
if(TARGET rastertoqx AND TARGET qxcore-ppd)
  set(QX_CUPS_SRC ${PROJECT_SOURCE_DIR}/drivers/cups)
  foreach(target cups_raster cups_options cups_ppd)
    qx_fuzzer(${target} SOURCES ${QX_FUZZ_DIR}/${target}.cpp INCLUDES ${QX_CUPS_SRC}
      LIBS qxcupsnames $<$<BOOL:${QX_CUPSIMAGE_LIBRARY}>:${QX_CUPSIMAGE_LIBRARY}> DEFINES QX_FUZZ_PPD="${QX_PPD}"
      DEPENDS qxcore-ppd)
  endforeach()
endif()

# The printer application's web pages and job options, their source compiled in (the job starts
# of jobstart.cpp left out: they replace PAPPL's and the C library's calls).
if(TARGET qxprinter)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QX_FUZZ_PAPPL IMPORTED_TARGET pappl)
  find_package(PNG REQUIRED)
  set(QX_APP_SRC ${PROJECT_SOURCE_DIR}/apps/qxprinter)
  qx_fuzzer(qxprinter_jobs
    SOURCES ${QX_FUZZ_DIR}/qxprinter_jobs.cpp ${QX_APP_SRC}/access.cpp ${QX_APP_SRC}/driver.cpp
            ${QX_APP_SRC}/icons.cpp ${QX_APP_SRC}/model.cpp
    INCLUDES ${QX_APP_SRC}
    LIBS qxprint calibrate qxprinterstore PkgConfig::QX_FUZZ_PAPPL PNG::PNG
    DEFINES QX_TABLE_DIR="" QX_VERSION="${PROJECT_VERSION}")
endif()
