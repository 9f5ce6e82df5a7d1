# Installation layout and the Debian package (scripts/package runs cpack -G DEB).
set(ORVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${ORVANE_PACKAGING_DIR}/orvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${ORVANE_PACKAGING_DIR}/icons/orvane-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME orvane.png)
endforeach()
install(FILES ${ORVANE_PACKAGING_DIR}/icons/orvane.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Debian's copyright file (machine-readable, Apache-2.0), the licence's full text and the README
# (where Help > Check Updates points when the build has no project page).
install(FILES ${ORVANE_PACKAGING_DIR}/copyright ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvane)

# Manual pages, with the project's version, compressed as Debian installs them.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
foreach(page orvane.1 orvane-segment.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
    COMMENT "Compressing ${page}")
  list(APPEND ORVANE_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(man ALL DEPENDS ${ORVANE_MAN_PAGES})
install(FILES ${ORVANE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "The Orvane developers")
set(CPACK_PACKAGE_CONTACT "The Orvane developers <orvane@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chest CT viewer with lung and trachea segmentation")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvane opens a chest CT volume (Analyze, NIfTI, MetaImage, NRRD, DICOM),
shows it slice by slice in axial, coronal and sagittal views with brightness and contrast,
segments the lungs by fuzzy connectedness from an automatic or clicked seed, finds the trachea
by a threshold search, and reports lung and trachea volumes in millilitres. The mask can be
painted, filtered, undone, saved, loaded and shown as a 3-D surface.

orvane-segment runs the same segmentation on the command line, for batch work on machines
without a display.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The package's Homepage field: the project page when the build has one, else none.
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORVANE_HOME_PAGE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
