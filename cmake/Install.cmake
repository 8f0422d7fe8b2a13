# `cmake --install build --prefix P`: boardinfo in P/bin; the driver image,
# OrvInfo.efi, the sample volume and its DSDT source in P/share/orv-boardinfo
# (where boardinfo looks, relative to itself); the man pages and the bash
# completion. And the Debian package of the same tree (`cpack -G DEB` in the
# build folder).
include(GNUInstallDirs)

install(TARGETS boardinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ORV_BOARDINFO_IMAGE} ${ORV_INFO_IMAGE} ${ORV_SAMPLE_VOLUME} ${CMAKE_SOURCE_DIR}/Tools/Sample/Dsdt.asl
        DESTINATION ${ORV_DATA_DIR})
install(DIRECTORY ${ORV_SHELL_FILES_DIR}/man1 DESTINATION ${CMAKE_INSTALL_MANDIR})
install(FILES ${ORV_SHELL_FILES_DIR}/completions/boardinfo
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_PACKAGE_NAME orv-boardinfo)
set(CPACK_PACKAGE_VERSION ${ORV_TOOL_VERSION})
set(CPACK_PACKAGE_CONTACT "OrvBoardInfo2 firmware team <firmware@orv.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run the OrvBoardInfo2 DXE driver on the host against firmware volumes")
# CPack indents the lines after the summary itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "boardinfo loads the OrvBoardInfo2 board-information driver on Linux against\nemulated boot services and real firmware-volume files, and shows what it\nwould publish at boot and why; it also lists and writes firmware volumes.\nThe package holds the driver image, the OrvInfo shell application and a\nsample volume.")
# The package carries the tool without its debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
