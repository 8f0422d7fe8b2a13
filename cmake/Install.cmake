# `cmake --install build --prefix P`: boardinfo in P/bin, stripped; the driver
# image, OrvInfo.efi and the sample (its volume and the inputs it is made
# from, so that the mkfv recipe can be followed) in P/share/orv-boardinfo,
# where boardinfo looks relative to itself; gzipped man pages, the bash
# completion, the copyright and changelog in P/share/doc/orv-boardinfo.
# `cmake --install build --component debug` adds the debugging information
# beside the stripped programs (P/bin/.debug/boardinfo.debug, where gdb finds
# it through the program's debug link). And the Debian package of the same
# tree: `cpack -G DEB` in the build folder.
include(GNUInstallDirs)


# Installs a program of the package stripped of its debugging information,
# with a debug link to the separate debug file that the `debug` component
# installs beside it (both made from the built program at install time, so
# the link's checksum matches whichever is installed first).
function(orv_install_program target destination)
  set(built $<TARGET_FILE:${target}>)
  set(name $<TARGET_FILE_NAME:${target}>)
  set(folder "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}")
  set(keep_debug "
    function(orv_keep_debug into)
      get_filename_component(dir \"\${into}\" DIRECTORY)
      file(MAKE_DIRECTORY \"\${dir}\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"${built}\" \"\${into}\"
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"objcopy could not copy the debugging information of ${built} to \${into}\")
      endif()
      file(CHMOD \"\${into}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endfunction()")
  install(CODE "${keep_debug}
    set(installed \"${folder}/${name}\")
    message(STATUS \"Installing (stripped): \${installed}\")
    file(MAKE_DIRECTORY \"${folder}\")
    # The link names the debug file and holds its checksum: made in a folder
    # of this install's own, as installs of one build may run at once.
    execute_process(COMMAND mktemp -d \"${CMAKE_BINARY_DIR}/debug-link.XXXXXX\"
                    OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    orv_keep_debug(\"\${scratch}/${name}.debug\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --strip-unneeded --remove-section=.comment
                            \"--add-gnu-debuglink=\${scratch}/${name}.debug\" \"${built}\" \"\${installed}\"
                    RESULT_VARIABLE failed)
    file(REMOVE_RECURSE \"\${scratch}\")
    if(failed)
      message(FATAL_ERROR \"objcopy could not strip ${built} into \${installed}\")
    endif()
    file(CHMOD \"\${installed}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)" COMPONENT Unspecified)
  install(CODE "${keep_debug}
    message(STATUS \"Installing: ${folder}/.debug/${name}.debug\")
    orv_keep_debug(\"${folder}/.debug/${name}.debug\")" COMPONENT debug EXCLUDE_FROM_ALL)
endfunction()

# The one program of the package. The runner that boardinfo starts the
# driver in (Host/Runner/) is built into the tool and executed from memory,
# so it is never installed on its own.
orv_install_program(boardinfo ${CMAKE_INSTALL_BINDIR})

set(sample_dir ${CMAKE_BINARY_DIR}/Sample)
install(FILES ${ORV_BOARDINFO_IMAGE} ${ORV_INFO_IMAGE} ${ORV_SAMPLE_VOLUME} ${sample_dir}/BoardData.bin
              ${CMAKE_SOURCE_DIR}/Tools/Sample/Dsdt.asl
        DESTINATION ${ORV_DATA_DIR})
# Further data files of the tool (a JSON schema, say) go in ORV_DATA_DIR too.

install(DIRECTORY ${ORV_SHELL_FILES_DIR}/man1 DESTINATION ${CMAKE_INSTALL_MANDIR} FILES_MATCHING PATTERN "*.1.gz")
install(FILES ${ORV_SHELL_FILES_DIR}/completions/boardinfo
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The package's documents: the copyright in Debian's machine-readable form and
# the changelog of this version, both gzipped where Debian's policy asks.
set(ORV_PACKAGE_MAINTAINER "OrvBoardInfo2 maintainers <maintainers@users.noreply.c-seed-52539e76.example>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
string(TIMESTAMP ORV_PACKAGE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
set(doc_dir ${CMAKE_BINARY_DIR}/package-doc)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${doc_dir}/changelog @ONLY)
add_custom_command(
  OUTPUT ${doc_dir}/changelog.gz
  COMMAND ${ORV_GZIP} -9nkf ${doc_dir}/changelog
  DEPENDS ${doc_dir}/changelog
  COMMENT "Package changelog")
add_custom_target(OrvPackageDoc ALL DEPENDS ${doc_dir}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orv-boardinfo)

set(CPACK_PACKAGE_NAME orv-boardinfo)
set(CPACK_PACKAGE_VERSION ${ORV_TOOL_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run the OrvBoardInfo2 DXE driver on the host against firmware volumes")
# CPack indents the lines after the summary itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "boardinfo loads the OrvBoardInfo2 board-information driver on Linux against\nemulated boot services and real firmware-volume files, and shows what it\nwould publish at boot and why; it also lists and writes firmware volumes.\nThe package holds the driver image, the OrvInfo shell application and a\nsample volume with the board data and DSDT source it is made from.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# iasl compiles the DSDT source a board's data is packed with (Dsdt.asl here).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS acpica-tools)
# Directories 0755 and files owned by root whatever the build's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
