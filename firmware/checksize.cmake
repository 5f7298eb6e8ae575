# cmake -DIMAGE=file -DSIZE=n -P checksize.cmake: fails unless the file holds
# exactly n bytes. The boot ROM of an A-series part takes exactly 256 bytes.
file(SIZE "${IMAGE}" size)
if(NOT size EQUAL SIZE)
  file(REMOVE "${IMAGE}")
  message(FATAL_ERROR "${IMAGE}: ${size} bytes, expected exactly ${SIZE}")
endif()
