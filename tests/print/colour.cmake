# The colour and halftoning kernels: levels against the raster library's own dot patterns,
# colour management against Little CMS's own conversions.
qx_test(print_colour_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/halftone_test.cpp ${CMAKE_CURRENT_LIST_DIR}/colour_test.cpp
  LIBS qxprint_colour qxprint_internals rasterout_objects rasterout_internals qx_test_size_query
       calibrate_table_builder)

# Tint strips through the page writer and back through the decoder.
qx_test(print_tint_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tint_test.cpp
  LIBS qxprint qxprint_colour qxprint_internals qxdecode)
