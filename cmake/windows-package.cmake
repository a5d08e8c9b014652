# The Windows package: build-windows/flashdesk-windows.zip with the window,
# the command-line tool, the link library, the default settings file, the
# sample firmware and a short text on using them. Built with the Windows
# deliverables.
set(flashdesk_package_dir ${CMAKE_BINARY_DIR}/package/flashdesk)
set(flashdesk_package_zip ${CMAKE_BINARY_DIR}/flashdesk-windows.zip)

# The sample firmware comes from its maker built for the build machine (a
# cross build cannot run its own programs, and no build step starts Wine).
include(ExternalProject)
set(flashdesk_host_tools ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(flashdesk_host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/host-tools
  BINARY_DIR ${flashdesk_host_tools}
  CMAKE_ARGS -DFLASHDESK_SOURCE=${CMAKE_SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${flashdesk_host_tools}/make-sample-firmware)
set(flashdesk_sample_firmware ${CMAKE_BINARY_DIR}/sample-firmware.hex)
add_custom_command(
  OUTPUT ${flashdesk_sample_firmware}
  COMMAND ${flashdesk_host_tools}/make-sample-firmware ${flashdesk_sample_firmware}
  DEPENDS flashdesk_host_tools ${flashdesk_host_tools}/make-sample-firmware
  COMMENT "Making the sample firmware sample-firmware.hex with the build machine's maker"
  VERBATIM)

set(flashdesk_package_files
  $<TARGET_FILE:flashdesk> $<TARGET_FILE:flashdesk-cli> $<TARGET_FILE:framelink>
  ${CMAKE_SOURCE_DIR}/settings/flashdesk.INI ${CMAKE_SOURCE_DIR}/dist/windows/README.txt
  ${flashdesk_sample_firmware})
add_custom_command(
  OUTPUT ${flashdesk_package_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${flashdesk_package_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${flashdesk_package_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${flashdesk_package_files} ${flashdesk_package_dir}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${flashdesk_package_zip}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
          ${CMAKE_COMMAND} -E tar cf ${flashdesk_package_zip} --format=zip flashdesk
  DEPENDS flashdesk flashdesk-cli framelink ${CMAKE_SOURCE_DIR}/settings/flashdesk.INI
          ${CMAKE_SOURCE_DIR}/dist/windows/README.txt ${flashdesk_sample_firmware}
  COMMENT "Windows package flashdesk-windows.zip"
  VERBATIM)
add_custom_target(flashdesk_windows_package ALL DEPENDS ${flashdesk_package_zip})
