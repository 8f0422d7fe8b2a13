# EDK II's BasePrintLib (AsciiSPrint, AsciiBSPrint), compiled for the host
# from an EDK II source tree as a RELEASE build has it (no assertions), with
# the BaseLib and BaseMemoryLib files its calls reach: the benchmarks'
# formatter column and the oracle of the host's DEBUG() record rendering.
#
# orv_edk2_print_sources(SRC) sets edk2_sources, edk2_includes and
# edk2_flags in the caller's scope; orv_edk2_print_library(SRC) adds the
# static library OrvEdk2Print once, whoever asks first.
macro(orv_edk2_print_sources src)
  set(edk2_mde ${src}/MdePkg)
  set(edk2_sources ${edk2_mde}/Library/BasePrintLib/PrintLib.c ${edk2_mde}/Library/BasePrintLib/PrintLibInternal.c)
  foreach(edk2_name Unaligned SafeString String BitField DivU64x32Remainder DivU64x32 DivU64x64Remainder Math64
                    MultU64x32 MultU64x64 LShiftU64 RShiftU64 SwapBytes16 SwapBytes32)
    list(APPEND edk2_sources ${edk2_mde}/Library/BaseLib/${edk2_name}.c)
  endforeach()
  file(GLOB edk2_memory_sources ${edk2_mde}/Library/BaseMemoryLib/*.c)
  list(APPEND edk2_sources ${edk2_memory_sources})
  set(edk2_includes ${edk2_mde}/Include ${edk2_mde}/Include/X64 ${edk2_mde}/Library/BaseLib
                    ${edk2_mde}/Library/BaseMemoryLib)
  set(edk2_flags -fshort-wchar -fno-builtin -fno-strict-aliasing -DMDEPKG_NDEBUG
                 -include ${CMAKE_SOURCE_DIR}/Bench/Edk2/PcdValues.h)
endmacro()

function(orv_edk2_print_library src)
  if(TARGET OrvEdk2Print)
    return()
  endif()
  orv_edk2_print_sources(${src})
  add_library(OrvEdk2Print STATIC ${edk2_sources})
  target_include_directories(OrvEdk2Print PRIVATE ${edk2_includes})
  # EDK II's own convention for X64 with GCC and clang; their warnings are theirs.
  target_compile_options(OrvEdk2Print PRIVATE ${edk2_flags} "-DEFIAPI=__attribute__((ms_abi))"
                         -ffunction-sections -fdata-sections -w)
  # Never sanitized: the sanitizer would only check EDK II's code.
  target_compile_options(OrvEdk2Print PRIVATE -fno-sanitize=all)
endfunction()
