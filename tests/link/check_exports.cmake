# Checks the built library: it exports exactly the six functions and needs
# nothing but the C and C++ runtimes (and the sanitizer runtimes when built
# with them). Run as: cmake -DLIBRARY=... -DNM=... -DREADELF=... -P this file
set(expected CloseTavix GetPacket OpenTavix SendGetPacket SendPacket SyncTavix)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${symbols}")
list(TRANSFORM names STRIP)
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exports are [${names}], expected [${expected}]")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" library "${entry}")
  if(NOT library MATCHES "^(libstdc\\+\\+|libgcc_s|libc|libm|ld-linux[^.]*|libasan|libubsan)\\.so")
    message(FATAL_ERROR "${LIBRARY} needs ${library}")
  endif()
endforeach()
message(STATUS "exports: ${names}")
