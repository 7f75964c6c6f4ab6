# Install rules of the libraries and qxtool, the pkg-config files and the CMake package.
# Included by the top CMakeLists after every part has been added.
#
# Install components (each becomes one Debian package, cmake/QxPackage.cmake):
#   modelbase calibrate rasterout print   the shared libraries
#   dev          public headers, the unversioned library links, pkg-config files, CMake package
#   tools        qxtool with its manual page and bash completion
#   cups         the CUPS driver (its install rules live in drivers/cups)
#   printer-app  the printer application (its install rules live in apps/qxprinter)
include(CMakePackageConfigHelpers)

set(QX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxcore)
set(QX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# pkg-config files find their prefix from their own place, so that an installed tree can be
# moved (a scratch prefix, a package unpacked elsewhere) and still be used.
if(IS_ABSOLUTE "${QX_INSTALL_PKGCONFIGDIR}")
  set(QX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH qx_pc_up "/qx/${QX_INSTALL_PKGCONFIGDIR}" "/qx")
  string(REGEX REPLACE "/$" "" qx_pc_up "${qx_pc_up}")
  set(QX_PC_PREFIX "\${pcfiledir}/${qx_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()

set(QX_INSTALLED_LIBRARIES "")

# qx_install_library(TARGET COMPONENT comp EXPORT_NAME name HEADERS dir PC name
#                    SUMMARY text [REQUIRES_PRIVATE pc...])
# The shared library into COMPONENT (its unversioned link and, on Windows, its import
# library and .def file into dev), its public headers (the qxcore/ folder under HEADERS)
# into dev, the imported target qxcore::EXPORT_NAME and the pkg-config file PC.pc.
function(qx_install_library target)
  cmake_parse_arguments(ARG "" "COMPONENT;EXPORT_NAME;HEADERS;PC;SUMMARY" "REQUIRES_PRIVATE"
                        ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${ARG_EXPORT_NAME})
  install(TARGETS ${target} EXPORT qxcoreTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${ARG_COMPONENT}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${ARG_COMPONENT} NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${ARG_HEADERS}/qxcore DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
          FILES_MATCHING PATTERN "*.h")
  # Windows: the export list that the DLL was linked with, for callers that make their own
  # import library.
  if(WIN32)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.def$")
    get_target_property(dir ${target} SOURCE_DIR)
    cmake_path(ABSOLUTE_PATH sources BASE_DIRECTORY ${dir})
    if(sources)
      install(FILES ${sources} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
    endif()
  endif()

  set(QX_PC_NAME ${ARG_PC})
  set(QX_PC_SUMMARY "${ARG_SUMMARY}")
  get_target_property(QX_PC_LIBNAME ${target} OUTPUT_NAME)
  if(NOT QX_PC_LIBNAME)
    set(QX_PC_LIBNAME ${target})
  endif()
  set(QX_PC_REQUIRES_LINE "")
  if(ARG_REQUIRES_PRIVATE)
    list(JOIN ARG_REQUIRES_PRIVATE " " requires)
    set(QX_PC_REQUIRES_LINE "Requires.private: ${requires}\n")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/qxcore-library.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${ARG_PC}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${ARG_PC}.pc
          DESTINATION ${QX_INSTALL_PKGCONFIGDIR} COMPONENT dev)
  set(QX_INSTALLED_LIBRARIES ${QX_INSTALLED_LIBRARIES} ${ARG_EXPORT_NAME} PARENT_SCOPE)
endfunction()

qx_install_library(modelbase COMPONENT modelbase EXPORT_NAME modelbase
  HEADERS ${PROJECT_SOURCE_DIR}/src/modelbase/include PC qxcore-modelbase
  SUMMARY "model database of the qxcore printer driver")
qx_install_library(calibrate COMPONENT calibrate EXPORT_NAME calibrate
  HEADERS ${PROJECT_SOURCE_DIR}/src/calibrate/include PC qxcore-calibrate
  SUMMARY "tone-table calibration of the qxcore printer driver")
qx_install_library(rasterout COMPONENT rasterout EXPORT_NAME rasterout
  HEADERS ${PROJECT_SOURCE_DIR}/src/rasterout/include PC qxcore-rasterout
  SUMMARY "raster output of the qxcore printer driver")
# The export and calling-convention macros that the three libraries' headers include.
install(FILES ${PROJECT_SOURCE_DIR}/include/qxcore/export.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxcore COMPONENT dev)
qx_install_library(qxprint COMPONENT print EXPORT_NAME qxprint
  HEADERS ${PROJECT_SOURCE_DIR}/src/print/include PC qxprint
  SUMMARY "print pipeline of the qxcore printer driver"
  REQUIRES_PRIVATE qxcore-modelbase qxcore-rasterout)

# The CMake package: find_package(qxcore [COMPONENTS modelbase calibrate rasterout qxprint]).
install(EXPORT qxcoreTargets NAMESPACE qxcore:: DESTINATION ${QX_INSTALL_CMAKEDIR}
        COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qxcoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/qxcoreConfig.cmake INSTALL_DESTINATION ${QX_INSTALL_CMAKEDIR})
# The C interfaces of the three libraries are fixed; qxprint's C++ interface may change
# with every minor version before 1.0.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(qx_compatibility SameMinorVersion)
else()
  set(qx_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/qxcoreConfigVersion.cmake
  COMPATIBILITY ${qx_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/cmake/qxcoreConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/qxcoreConfigVersion.cmake
        DESTINATION ${QX_INSTALL_CMAKEDIR} COMPONENT dev)

# qx_install_manual(PAGE SECTION COMPONENT): a manual page, compressed as Debian installs them.
function(qx_install_manual page section component)
  get_filename_component(name ${page} NAME)
  set(gz ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${page} > ${gz}
    DEPENDS ${page}
    COMMENT "Compressing the manual page ${name}")
  add_custom_target(man_${name} ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# qxtool, its manual page and bash completion.
if(TARGET qxtool)
  install(TARGETS qxtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  qx_install_manual(${PROJECT_SOURCE_DIR}/tools/qxtool/qxtool.1 1 tools)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/qxtool/qxtool.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME qxtool COMPONENT tools)
endif()

# The printer application's manual page (its program and unit are installed by apps/qxprinter).
if(TARGET qxprinter)
  qx_install_manual(${PROJECT_SOURCE_DIR}/apps/qxprinter/qxprinter.8 8 printer-app)
endif()
