# Fails when PROGRAM carries more than LIMIT bytes of static thread-local
# storage. The loader reserves and clears that block in every thread of the
# process, the web engine's and the GL rasteriser's dozens included, so a
# thread_local of a few kilobytes costs a whole page in each of them.
#   cmake -DREADELF=<readelf> -DPROGRAM=<file> -DLIMIT=<bytes> -P check-thread-storage.cmake
foreach(variable READELF PROGRAM LIMIT)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
execute_process(COMMAND ${READELF} --program-headers --wide ${PROGRAM}
  OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} could not read ${PROGRAM}")
endif()
# "  TLS  <offset> <virtual address> <physical address> <file size> <memory size> <flags> <align>"
if(NOT headers MATCHES "\n[ ]+TLS[ ]+0x[0-9a-f]+[ ]+0x[0-9a-f]+[ ]+0x[0-9a-f]+[ ]+0x[0-9a-f]+[ ]+(0x[0-9a-f]+)")
  message(STATUS "${PROGRAM}: no thread-local storage")
  return()
endif()
math(EXPR bytes "${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
if(bytes GREATER LIMIT)
  message(FATAL_ERROR "${PROGRAM} reserves ${bytes} bytes of thread-local storage in every thread (limit ${LIMIT}): "
    "look for thread_local objects with `readelf --symbols --wide ${PROGRAM} | grep TLS`")
endif()
message(STATUS "${PROGRAM}: ${bytes} bytes of thread-local storage")
