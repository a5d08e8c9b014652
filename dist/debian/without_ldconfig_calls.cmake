# Run by CPack once it has made the packages. For a package holding a library
# under /usr/lib, CPack writes a postinst and a postrm that only call
# ldconfig; Debian brings the loader's cache up to date with the ldconfig
# trigger instead, which libframelink1 carries. This takes such scripts out
# of every package, through dpkg-deb, and leaves everything else as it was;
# a script that does anything else is kept.
find_program(dpkg_deb dpkg-deb REQUIRED)
# The lines of such a script: the shell, set -e, the test of the action, the
# call and the end of the test.
set(ldconfig_only_line
    "[ \t]*(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi)?[ \t]*\n")

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${dpkg_deb} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(dropped)
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      string(REGEX REPLACE "${ldconfig_only_line}" "" rest "${text}\n")
      if(rest STREQUAL "" AND text MATCHES "ldconfig")
        file(REMOVE ${tree}/DEBIAN/${script})
        list(APPEND dropped ${script})
      endif()
    endif()
  endforeach()
  if(dropped)
    execute_process(COMMAND ${dpkg_deb} --root-owner-group --build ${tree} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    get_filename_component(name ${package} NAME)
    list(JOIN dropped " and " dropped)
    message(STATUS "${name}: without the ${dropped} that called ldconfig")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
