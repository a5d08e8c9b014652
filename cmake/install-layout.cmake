# The install layout (bin/, lib/, share/flashdesk/, ...) under any prefix.
#
# The programs carry no run path: each finds the link library beside itself,
# else in its own tree's library folder (../lib from bin/, see
# client/shared_library_posix.cpp), else where the system's loader looks.
include(GNUInstallDirs)

# Install rules without a component of their own belong to the programs
# (the package flashdesk); the link library names its own (dist/).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME programs)

# The link library's folder, chosen when installing from the prefix given
# then: under /usr (the Debian package, or `cmake --install --prefix /usr`)
# Debian's multiarch folder, where the loader's cache finds it; under any
# other prefix the configured one, where the programs look.
set(FLASHDESK_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version
   AND NOT CMAKE_INSTALL_LIBDIR MATCHES "/${CMAKE_LIBRARY_ARCHITECTURE}$")
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
      set(flashdesk_libdir \"lib/${CMAKE_LIBRARY_ARCHITECTURE}\")
    else()
      set(flashdesk_libdir \"${CMAKE_INSTALL_LIBDIR}\")
    endif()" ALL_COMPONENTS)
  set(FLASHDESK_INSTALL_LIBDIR "\${flashdesk_libdir}")
endif()

# The library's folder as seen from the programs' folder in a tree installed
# under any prefix other than /usr.
file(RELATIVE_PATH FLASHDESK_INSTALLED_LIB_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR})
