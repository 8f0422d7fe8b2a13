# cmake -DIMAGE=<file> [-DMAX_SIZE=<bytes>] -P ReportImageSize.cmake
# Prints the image's size after each link; fails when it exceeds MAX_SIZE, so
# an image that outgrows its budget never leaves the build.
file(SIZE ${IMAGE} size)
get_filename_component(name ${IMAGE} NAME)
if(MAX_SIZE)
  message(STATUS "${name}: ${size} bytes (limit ${MAX_SIZE})")
  if(size GREATER MAX_SIZE)
    file(REMOVE ${IMAGE})
    message(FATAL_ERROR "${name} is ${size} bytes, over its limit of ${MAX_SIZE}")
  endif()
else()
  message(STATUS "${name}: ${size} bytes")
endif()
