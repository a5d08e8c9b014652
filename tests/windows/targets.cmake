# The Windows deliverables and the Windows-side test programs: plain C++
# programs that print their checks and exit nonzero on a failure, run under
# Wine by scripts/test-windows.sh and the drivers beside them.
if(TARGET flashdesk_windows)
  return()
endif()
set(windows_tests ${FLASHDESK_WINDOWS_TESTS_DIR})

add_custom_target(flashdesk_windows ALL)
add_dependencies(flashdesk_windows framelink flashdesk-cli flashdesk flashdesk_default_ini
                 flashdesk_windows_package)

# The link's checks load framelink.dll at run time, the way the program does.
foreach(program export_check link_shell)
  add_executable(${program} ${windows_tests}/${program}.cpp)
  add_dependencies(${program} framelink)
  add_dependencies(flashdesk_windows ${program})
endforeach()

add_executable(settings_check ${windows_tests}/settings_check.cpp)
target_link_libraries(settings_check PRIVATE flashdesk_settings)
add_dependencies(flashdesk_windows settings_check)

# The progress lines redrawn in place on the console the program runs in.
add_executable(console_check ${windows_tests}/console_check.cpp)
target_link_libraries(console_check PRIVATE flashdesk_platform)
add_dependencies(flashdesk_windows console_check)

# The real window, driven by its messages (window_cases.py); it carries the
# window's resources like flashdesk.exe.
add_executable(window_shell ${windows_tests}/window_shell.cpp
                            $<TARGET_OBJECTS:flashdesk_win32_resources>)
target_link_libraries(window_shell PRIVATE flashdesk_win32_window version)
add_dependencies(window_shell framelink)
add_dependencies(flashdesk_windows window_shell)
