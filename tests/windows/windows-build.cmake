# Included by the Windows build (scripts/build-windows.sh) at the end of the
# top-level project() call. Once the top-level file has added every
# subsystem folder, targets.cmake adds the Windows test programs and the
# target `flashdesk_windows`, which builds the deliverables and those
# programs.
if(WIN32)
  set(FLASHDESK_WINDOWS_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
    CALL include ${FLASHDESK_WINDOWS_TESTS_DIR}/targets.cmake)
endif()
