# The build places the default settings file only where none is: a second
# run must keep what a user saved.
set(destination "${WORK}/bin/flashdesk.INI")
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DDESTINATION=${destination} -P ${SCRIPT}
                RESULT_VARIABLE result)
file(READ "${SOURCE}" shipped)
file(READ "${destination}" placed)
if(NOT result EQUAL 0 OR NOT placed STREQUAL shipped)
  message(FATAL_ERROR "default settings file not placed")
endif()
file(WRITE "${destination}" "[VERURUVIDE]\nportindex=4\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DDESTINATION=${destination} -P ${SCRIPT})
file(READ "${destination}" kept)
file(REMOVE_RECURSE "${WORK}")
if(NOT kept STREQUAL "[VERURUVIDE]\nportindex=4\n")
  message(FATAL_ERROR "a saved settings file was overwritten")
endif()
