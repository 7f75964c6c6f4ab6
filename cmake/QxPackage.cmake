# The packages made from the install components (cpack, driven by scripts/package).
#
# Linux: one Debian package per component. The libraries' runtime dependencies come from
# dpkg-shlibdeps, the packages' dependencies on each other from the components' own
# dependencies (with the exact version), and every library package carries its shlibs file.
# Windows: one zip of the DLLs, their .def files and import libraries, and the headers.

set(CPACK_PACKAGE_NAME qxcore)
set(CPACK_PACKAGE_VENDOR "qxcore developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qxcore developers <qxcore-devel@lists.example.org>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

# The components that have install rules in this build, in package order.
get_cmake_property(qx_components COMPONENTS)
set(CPACK_COMPONENTS_ALL "")
foreach(c modelbase calibrate rasterout print dev tools cups printer-app)
  if(c IN_LIST qx_components)
    list(APPEND CPACK_COMPONENTS_ALL ${c})
  endif()
endforeach()
set(qx_library_components ${CPACK_COMPONENTS_ALL})
list(FILTER qx_library_components INCLUDE REGEX "^(modelbase|calibrate|rasterout|print)$")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the project's own libraries, which no installed package holds yet, in
# the build tree; the dependency on their packages comes from the components.
set(qx_private_dirs "")
foreach(t modelbase calibrate rasterout qxprint)
  if(TARGET ${t})
    list(APPEND qx_private_dirs "$<TARGET_FILE_DIR:${t}>")
  endif()
endforeach()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/QxCPackOptions.cmake)
file(GENERATE OUTPUT ${CPACK_PROJECT_CONFIG_FILE}
  CONTENT "set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS \"${qx_private_dirs}\")\n")

set(qx_so ${PROJECT_VERSION_MAJOR})
# component  package name  section  summary
set(qx_packages
  "modelbase|libqxmodelbase${qx_so}|libs|model database library of the qxcore printer driver"
  "calibrate|libqxcalibrate${qx_so}|libs|tone-table calibration library of the qxcore printer driver"
  "rasterout|libqxrasterout${qx_so}|libs|raster output library of the qxcore printer driver"
  "print|libqxprint${qx_so}|libs|print pipeline library of the qxcore printer driver"
  "dev|libqxcore-dev|libdevel|development files of the qxcore printer libraries"
  "tools|qxtool|utils|command-line tool of the qxcore printer libraries"
  "cups|printer-driver-qxcore|text|CUPS driver of the qxcore printer libraries"
  "printer-app|qxprinter|net|IPP Everywhere printer application of the qxcore printer libraries")

# The extended descriptions (one paragraph each), wrapped as Debian's control files want them.
function(qx_wrap var text)
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(out "")
  set(line "")
  foreach(w IN LISTS words)
    string(LENGTH "${line} ${w}" n)
    if(line AND n GREATER 78)
      string(APPEND out "${line}\n")
      set(line "${w}")
    elseif(line)
      string(APPEND line " ${w}")
    else()
      set(line "${w}")
    endif()
  endforeach()
  set(${var} "${out}${line}" PARENT_SCOPE)
endfunction()
set(qx_about_modelbase
  "Answers questions about the printer model from a database built into the library: paper sizes, media, print modes, printer command sequences, lists of choices, status and maintenance data, through a C interface.")
set(qx_about_calibrate
  "Keeps calibrated copies of tone-table files in a calibration directory, and a list of them, through a C interface.")
set(qx_about_rasterout
  "Turns raster lines of the four colour planes into the printer's command stream: run-length coded lines gathered into band blocks, through a C interface.")
set(qx_about_print
  "The print pipeline shared by qxtool, the CUPS driver and the printer application: job plan from the model database, scaling, colour conversion, separation, halftoning and the printer's command stream.")
set(qx_about_dev
  "Headers, pkg-config files and the CMake package (find_package(qxcore)) of the model database, calibration, raster output and print pipeline libraries.")
set(qx_about_tools
  "qxtool asks the model database, prints pictures into printer jobs, decodes printer streams, runs the calibration and builds maintenance commands.")
set(qx_about_cups
  "CUPS filters and PPD files for the four-ink colour inkjet printer of the qxcore libraries.")
set(qx_about_printer-app
  "qxprinter, an IPP Everywhere printer application for the four-ink colour inkjet printer of the qxcore libraries, with a systemd unit.")

# The documentation every package carries: its copyright and its changelog.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/packaging/changelog
          > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the package changelog")
add_custom_target(qx_package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)

foreach(entry IN LISTS qx_packages)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 c)
  list(GET fields 1 name)
  list(GET fields 2 section)
  list(GET fields 3 summary)
  if(NOT c IN_LIST CPACK_COMPONENTS_ALL)
    continue()
  endif()
  string(TOUPPER ${c} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${name})
  set(CPACK_DEBIAN_${C}_PACKAGE_SECTION ${section})
  qx_wrap(about "${qx_about_${c}}")
  set(CPACK_COMPONENT_${C}_DESCRIPTION "${summary}\n${about}")
  # Only in the packages (and an install of that component by name), not a plain install.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${c} EXCLUDE_FROM_ALL)
endforeach()

# The library packages have the dynamic linker's cache refreshed by dpkg's ldconfig trigger and
# carry no maintainer script: a postrm, even an empty one, keeps a removed package in dpkg's
# state "config-files" until it is purged. cpack writes a postinst and a postrm calling
# ldconfig for a package with libraries unless the control files it is given name scripts of
# those names; it passes over names of files that do not exist, so those below (never made)
# stand for "no script".
foreach(c IN LISTS qx_library_components)
  string(TOUPPER ${c} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/library/triggers
      ${PROJECT_BINARY_DIR}/packaging/no-script/postinst
      ${PROJECT_BINARY_DIR}/packaging/no-script/postrm)
  set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endforeach()

# What each package needs of the others (Depends with the exact version).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_COMPONENT_PRINT_DEPENDS modelbase rasterout)
set(CPACK_COMPONENT_DEV_DEPENDS ${qx_library_components})
set(qx_without_calibrate ${qx_library_components})
list(REMOVE_ITEM qx_without_calibrate calibrate)
set(CPACK_COMPONENT_TOOLS_DEPENDS ${qx_library_components})
set(CPACK_COMPONENT_CUPS_DEPENDS ${qx_without_calibrate})
set(CPACK_COMPONENT_PRINTER-APP_DEPENDS ${qx_library_components})

# The driver is of use only with CUPS; the printer application prints PDF where Ghostscript is
# installed.
set(CPACK_DEBIAN_CUPS_PACKAGE_RECOMMENDS cups)
set(CPACK_DEBIAN_PRINTER-APP_PACKAGE_RECOMMENDS ghostscript)

include(CPack)
