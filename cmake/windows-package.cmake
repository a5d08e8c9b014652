# The Windows package: build-windows/flashdesk-windows.zip with the window,
# the command-line tool, the link library, the default settings file and a
# short text on using them. Built with the Windows deliverables.
set(flashdesk_package_dir ${CMAKE_BINARY_DIR}/package/flashdesk)
set(flashdesk_package_zip ${CMAKE_BINARY_DIR}/flashdesk-windows.zip)
set(flashdesk_package_files
  $<TARGET_FILE:flashdesk> $<TARGET_FILE:flashdesk-cli> $<TARGET_FILE:framelink>
  ${CMAKE_SOURCE_DIR}/settings/flashdesk.INI ${CMAKE_SOURCE_DIR}/dist/windows/README.txt)
add_custom_command(
  OUTPUT ${flashdesk_package_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${flashdesk_package_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${flashdesk_package_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${flashdesk_package_files} ${flashdesk_package_dir}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${flashdesk_package_zip}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
          ${CMAKE_COMMAND} -E tar cf ${flashdesk_package_zip} --format=zip flashdesk
  DEPENDS flashdesk flashdesk-cli framelink ${CMAKE_SOURCE_DIR}/settings/flashdesk.INI
          ${CMAKE_SOURCE_DIR}/dist/windows/README.txt
  COMMENT "Windows package flashdesk-windows.zip"
  VERBATIM)
add_custom_target(flashdesk_windows_package ALL DEPENDS ${flashdesk_package_zip})
