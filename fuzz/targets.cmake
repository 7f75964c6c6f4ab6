# The fuzz targets: qx_fuzzer is given by the includer (libFuzzer build, or the replay
# build of tests/reliability). A target is listed only when its library is part of the tree.
set(QX_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

if(TARGET rasterout_objects)
  qx_fuzzer(rasterout_calls SOURCES ${QX_FUZZ_DIR}/rasterout_calls.cpp LIBS rasterout_objects)
endif()
