# Places the default settings file beside the programs, never overwriting
# one that is there: it holds the user's saved port and bit rate.
# Usage: cmake -DSOURCE=<file> -DDESTINATION=<file> -P copy_if_absent.cmake
if(NOT EXISTS "${DESTINATION}")
  get_filename_component(folder "${DESTINATION}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${SOURCE}" "${DESTINATION}")
endif()
