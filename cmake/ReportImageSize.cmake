# cmake -DIMAGE=<file> [-DMAX_SIZE=<bytes>] [-DXZ=<xz>] -P ReportImageSize.cmake
# Prints the image's size after each link, and with xz its LZMA-compressed
# size (the form a compressed volume section stores); fails when the raw size
# exceeds MAX_SIZE, so an image that outgrows its budget never leaves the build.
file(SIZE ${IMAGE} size)
get_filename_component(name ${IMAGE} NAME)
set(compressed "")
if(XZ)
  execute_process(COMMAND ${XZ} --format=lzma --stdout ${IMAGE} OUTPUT_FILE ${IMAGE}.lzma RESULT_VARIABLE failed)
  if(NOT failed)
    file(SIZE ${IMAGE}.lzma lzma_size)
    set(compressed ", ${lzma_size} LZMA-compressed")
  endif()
  file(REMOVE ${IMAGE}.lzma)
endif()
if(MAX_SIZE)
  message(STATUS "${name}: ${size} bytes${compressed} (limit ${MAX_SIZE})")
  if(size GREATER MAX_SIZE)
    file(REMOVE ${IMAGE})
    message(FATAL_ERROR "${name} is ${size} bytes, over its limit of ${MAX_SIZE}")
  endif()
else()
  message(STATUS "${name}: ${size} bytes${compressed}")
endif()
