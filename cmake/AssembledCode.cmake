# Machine code for test images, written as nasm sources and assembled at build
# time into one C++ header (scripts/assembled_code.py):
#
#   orv_assembled_code(TARGET OrvHostileCode HEADER Name.h NAMESPACE ns
#                      INCLUDE Layout.inc SOURCES A.asm B.asm)
#
# makes an interface library TARGET whose users include "Name.h", in which
# each source A.asm is `struct A` with its bytes and the offsets of its Slot
# labels. Each source is a flat binary (`-f bin`); the INCLUDE files are
# dependencies of every source and lie in its include path.
find_program(ORV_NASM nasm REQUIRED)

function(orv_assembled_code)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;HEADER;NAMESPACE" "INCLUDE;SOURCES")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET})
  set(header ${dir}/${arg_HEADER})
  set(script ${CMAKE_SOURCE_DIR}/scripts/assembled_code.py)
  set(specs)
  set(outputs)
  foreach(source ${arg_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(source_dir ${path} DIRECTORY)
    set(bin ${dir}/${name}.bin)
    set(map ${dir}/${name}.map)
    add_custom_command(
      OUTPUT ${bin} ${map}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${ORV_NASM} -f bin -w+error -I ${source_dir}/ "--before" "[map symbols ${map}]" -o ${bin} ${path}
      DEPENDS ${path} ${arg_INCLUDE}
      COMMENT "Assembling ${source}"
      VERBATIM)
    list(APPEND specs ${name}=${bin}:${map})
    list(APPEND outputs ${bin} ${map})
  endforeach()
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${Python3_EXECUTABLE} ${script} ${header} ${arg_NAMESPACE} ${specs}
    DEPENDS ${outputs} ${script}
    COMMENT "Making ${arg_HEADER} of the assembled code"
    VERBATIM)
  add_library(${arg_TARGET} INTERFACE ${header})
  target_include_directories(${arg_TARGET} INTERFACE ${dir})
endfunction()
