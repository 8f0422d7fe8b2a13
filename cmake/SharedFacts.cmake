# The C++ header of a shared-facts table (scripts/shared_facts.py describes
# the table and how Python reads it).
#
#   orv_shared_facts(<var> <table.facts> NAMESPACE <ns> [TYPE <char type>] [INCLUDE <header>])
#
# Writes <build>/facts/<the table's path from the repository root, .h for
# .facts> whenever the table changes, and sets <var> to that file. Code
# includes it by that path ("QemuScenarios/Checker/CheckNames.h" for
# QemuScenarios/Checker/CheckNames.facts), with ORV_FACTS_INCLUDE_DIR on its
# include path, and a target compiling it lists <var> among its sources or
# dependencies so the header exists before the first compile.

# Not guarded: each folder that includes this needs the variables in its own
# scope.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ORV_FACTS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/facts)

function(orv_shared_facts var table)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "NAMESPACE;TYPE;INCLUDE" "")
  if(NOT arg_NAMESPACE)
    message(FATAL_ERROR "orv_shared_facts: NAMESPACE is required")
  endif()
  get_filename_component(table ${table} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${table})
  string(REGEX REPLACE "\\.facts$" ".h" header ${rel})
  set(output ${ORV_FACTS_INCLUDE_DIR}/${header})
  set(options --namespace ${arg_NAMESPACE} --shown-as ${rel})
  if(arg_TYPE)
    list(APPEND options --type ${arg_TYPE})
  endif()
  if(arg_INCLUDE)
    list(APPEND options --include ${arg_INCLUDE})
  endif()
  set(script ${CMAKE_SOURCE_DIR}/scripts/shared_facts.py)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${Python3_EXECUTABLE} ${script} header ${table} ${output} ${options}
    DEPENDS ${table} ${script}
    COMMENT "Shared facts ${rel}"
    VERBATIM)
  set(${var} ${output} PARENT_SCOPE)
endfunction()
