# The colour and halftoning kernels of qxprint: colour management (Little CMS 2), the
# printer's colour table, and error diffusion by the ink each value gives after the raster
# library's dot patterns.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)

add_library(qxprint_colour STATIC
  ${CMAKE_CURRENT_LIST_DIR}/inktable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diffusion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/separation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tonecurves.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inkmodel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/converter.cpp)
target_include_directories(qxprint_colour PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include
                           ${PROJECT_SOURCE_DIR}/src/rasterout/include
                           PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The kernels' own headers, for the print library's tests and benchmarks that call them.
add_library(qxprint_internals INTERFACE)
target_include_directories(qxprint_internals INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qxprint_colour PUBLIC PkgConfig::LCMS2 qx_common)
target_compile_options(qxprint_colour PRIVATE ${QX_WARNINGS})
