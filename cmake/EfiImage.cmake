# Turns freestanding C++ sources into a UEFI PE32+ image for x64.
#
#   add_efi_image(TARGET <name> OUTPUT <file.efi>
#                 SUBSYSTEM <efi_boot_service_driver|efi_application|efi_runtime_driver>
#                 ENTRY <symbol>
#                 SOURCES <file>...
#                 [SUPPORT_SOURCES <file>...]
#                 [INCLUDE_DIRS <dir>...] [DEFINES <NAME[=VALUE]>...]
#                 [DEPENDS <generated header>...]
#                 [MAX_SIZE <bytes>])
#
# Sources are compiled by clang for x86_64-unknown-windows (whose native calling
# convention is the UEFI one, so EFIAPI is empty there) and linked by lld-link.
# The image is built as firmware images are: size-optimised (-Oz, link-time
# optimisation across SOURCES), general-purpose registers only, no unwind
# tables, base relocations kept, no imports. It is shaped so that firmware can
# protect it page by page: sections aligned to 0x1000 in memory (but to 32
# bytes in the file, so the file stays small), code read+execute in .text,
# read-only data in its own .rdata, writable data read+write in .data,
# relocations read-only, and IMAGE_DLLCHARACTERISTICS_NX_COMPAT set. It is
# reproducible: the compiler records
# source paths relative to the repository root, and the linker writes a fixed
# timestamp and no debug directory, so two build folders of one commit give
# byte-identical files.
#
# The image carries no C runtime. SUPPORT_SOURCES hold what the compiler may
# call on its own (memcpy, memset); they are compiled without link-time
# optimisation, so the linker keeps only the routines actually called.
# DEPENDS names generated headers the sources include, so that they are made
# before the first compile. Relative paths are taken from the calling folder.
# The include folder of our own UEFI headers and the repository root are
# always on the include path.
#
# The build prints the image's size, raw and LZMA-compressed (as in a
# compressed firmware-volume section); with MAX_SIZE a larger image fails it.
# The target's properties ORV_EFI_IMAGE, ORV_EFI_MAP (the linker's map, next
# to the image), ORV_EFI_OBJECTS and ORV_EFI_LINK_FLAGS let tests inspect the
# image or link it again (for instance at another base address).

include_guard(GLOBAL)

find_program(ORV_EFI_CXX NAMES clang++ clang++-14 DOC "clang++ used for UEFI images")
# Link-time optimisation needs the linker of the compiler's own release:
# look next to the compiler first.
if(ORV_EFI_CXX)
  get_filename_component(_orv_efi_cxx_real ${ORV_EFI_CXX} REALPATH)
  get_filename_component(_orv_efi_cxx_dir ${_orv_efi_cxx_real} DIRECTORY)
endif()
find_program(ORV_XZ NAMES xz DOC "xz, for the compressed size in the image's size report")
find_program(ORV_EFI_LINKER NAMES lld-link lld-link-14 HINTS ${_orv_efi_cxx_dir} DOC "lld-link used for UEFI images")

function(add_efi_image)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;OUTPUT;SUBSYSTEM;ENTRY;MAX_SIZE" "SOURCES;SUPPORT_SOURCES;INCLUDE_DIRS;DEFINES;DEPENDS")
  foreach(required TARGET OUTPUT SUBSYSTEM ENTRY SOURCES)
    if(NOT ARG_${required})
      message(FATAL_ERROR "add_efi_image: ${required} is required")
    endif()
  endforeach()
  if(NOT ORV_EFI_CXX OR NOT ORV_EFI_LINKER)
    message(FATAL_ERROR "add_efi_image: clang++ and lld-link are needed for ${ARG_TARGET}")
  endif()

  # One fixed root for the recorded paths: __FILE__ of <root>/BoardInfo/X.cpp
  # becomes "BoardInfo/X.cpp" whatever folder the build runs in.
  set(root ${CMAKE_SOURCE_DIR})
  set(flags
    --target=x86_64-unknown-windows
    -std=c++17
    -ffreestanding -nostdlib -nostdinc++ -fno-exceptions -fno-rtti
    -fno-stack-protector -mno-red-zone -mno-stack-arg-probe -fshort-wchar
    -Oz -mgeneral-regs-only -fno-unwind-tables -fno-asynchronous-unwind-tables
    -fno-threadsafe-statics -fno-use-cxa-atexit
    -ffunction-sections -fdata-sections
    -Wall -Wextra -Werror=global-constructors
    -ffile-prefix-map=${root}/=
    -fmacro-prefix-map=${root}/=
    -fdebug-prefix-map=${root}/=
    -I${root}/Include -I${root}/UefiPi -I${root})
  foreach(dir ${ARG_INCLUDE_DIRS})
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND flags -I${dir})
  endforeach()
  foreach(def ${ARG_DEFINES})
    list(APPEND flags -D${def})
  endforeach()

  set(support "")
  foreach(src ${ARG_SUPPORT_SOURCES})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND support ${src})
  endforeach()

  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.dir)
  set(objects "")
  foreach(src ${ARG_SOURCES} ${ARG_SUPPORT_SOURCES})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${root} ${src})
    string(REGEX REPLACE "[/\\.]" "_" stem ${rel})
    set(obj ${objdir}/${stem}.obj)
    set(lto -flto)
    if(src IN_LIST support)
      set(lto "")
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${ORV_EFI_CXX} ${flags} ${lto} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} ${ARG_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "EFI object ${rel}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objects ${obj})
  endforeach()

  get_filename_component(output ${ARG_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  # A fixed timestamp, and /debug:none leaves out the debug directory (and
  # with it any PDB path). (/Brepro would add a debug directory for its hash.) /dynamicbase
  # keeps the base relocations a firmware loader needs. Page-aligned sections
  # are what a protecting loader needs to give each its own permissions; only
  # the headers and the file offsets keep the 32-byte alignment. /driver
  # changes nothing in the file; without it lld-link warns about any /align.
  # lld-link sets NX_COMPAT by default; /nxcompat says that it is meant.
  set(link_flags
    /nologo /machine:x64 /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY}
    /nodefaultlib /driver /dynamicbase /nxcompat /align:0x1000 /filealign:32
    /opt:ref /opt:icf /timestamp:0 /debug:none /pdbaltpath:none)
  add_custom_command(
    OUTPUT ${output} ${output}.map
    COMMAND ${ORV_EFI_LINKER} ${link_flags} /out:${output} /map:${output}.map ${objects}
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${output} -DMAX_SIZE=${ARG_MAX_SIZE} -DXZ=${ORV_XZ}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ReportImageSize.cmake
    DEPENDS ${objects} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ReportImageSize.cmake
    COMMENT "EFI image ${ARG_OUTPUT}"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${output})
  set_target_properties(${ARG_TARGET} PROPERTIES ORV_EFI_IMAGE ${output} ORV_EFI_MAP ${output}.map
                        ORV_EFI_OBJECTS "${objects}" ORV_EFI_LINK_FLAGS "${link_flags}")
endfunction()
