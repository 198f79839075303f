# The Debian packages (cpack -G DEB in the build folder; scripts/package builds and checks them), one
# per component group, their programs under /opt/kaldera:
#   kaldera          the service: `programs`, `libraries` and `debian` (the unit, the conffile, the
#                    empty data and log folders, the trace logs' clean-up rule, the maintainer scripts'
#                    helper, documentation)
#   kaldera-console  the console: `console` and `debian-console` (documentation); needs kaldera
#   kaldera-dev      headers and pkg-config files: `dev` and `debian-dev` (documentation); needs kaldera
# Until 1.0.1 a single package "kaldera" held them all: the other two take over its files (Replaces)
# and need the same version of kaldera (Depends), so none is configured beside the old one. They do
# not declare Breaks: dpkg (with apt's --auto-deconfigure) would then deconfigure the installed 1.0.0
# first, and its prerm unregisters the service on deconfiguration, which deletes the service's
# parameters and the unit an admin edited.

set(KALDERA_PACKAGE_PREFIX /opt/kaldera)
set(KALDERA_PACKAGE_MAINTAINER "Kaldera maintainers <kaldera@brenholt.com>" CACHE STRING
    "Maintainer field of the Debian packages")
# The version whose package "kaldera" no longer holds the console and the headers.
set(KALDERA_SPLIT_VERSION 1.0.1)
set(KALDERA_SERVICE_UNIT Tallowin.service)
set(KALDERA_HELPER_DIR /usr/lib/kaldera)
set(debian_in ${CMAKE_CURRENT_SOURCE_DIR}/debian)
set(debian_out ${CMAKE_CURRENT_BINARY_DIR}/debian)

# Maintainer scripts and the conffile list, with the locations filled in.
foreach(file IN ITEMS preinst postinst prerm postrm conffiles)
  configure_file(${debian_in}/${file} ${debian_out}/control/${file} @ONLY)
endforeach()

# ---- files of the service package outside the program folder ----
# The restart utility's settings, which an admin edits, live in /etc/kaldera as a conffile (kept
# across upgrades); the program folder links to them.
install(FILES ${PROJECT_SOURCE_DIR}/restart/Hobnail.conf DESTINATION /etc/kaldera COMPONENT debian EXCLUDE_FROM_ALL)
install(CODE "
  file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Hobnail.conf\")
  file(CREATE_LINK /etc/kaldera/Hobnail.conf \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Hobnail.conf\" SYMBOLIC)
" COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${debian_in}/tmpfiles.conf DESTINATION /usr/lib/tmpfiles.d RENAME kaldera.conf
        COMPONENT debian EXCLUDE_FROM_ALL)
install(TARGETS keep-parameters RUNTIME DESTINATION ${KALDERA_HELPER_DIR} COMPONENT debian EXCLUDE_FROM_ALL)
# The unit, written by the code that writes it for `Tallowin -Service`, for the installed program.
install(CODE "
  set(unit \"\$ENV{DESTDIR}/lib/systemd/system/${KALDERA_SERVICE_UNIT}\")
  message(STATUS \"Installing: \${unit}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/lib/systemd/system\")
  execute_process(COMMAND \"$<TARGET_FILE:kaldera-unit-text>\" Tallowin ${KALDERA_PACKAGE_PREFIX}/Tallowin
                  OUTPUT_FILE \"\${unit}\" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD \"\${unit}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
" COMPONENT debian EXCLUDE_FROM_ALL)
# The folders of the registry, the data file and the trace logs, shipped empty so that dpkg knows
# them; the postinst gives them their group and mode.
foreach(folder IN ITEMS /var/lib/kaldera /var/lib/tallowin /var/log/tallowin)
  install(DIRECTORY DESTINATION ${folder} COMPONENT debian EXCLUDE_FROM_ALL)
endforeach()

# ---- documentation and lintian's overrides of each package ----
# The changelog a native package carries, compressed as Debian wants it (gzip -9n: no name, no time).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${debian_in}/changelog.in ${debian_out}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${debian_out}/changelog OUTPUT_FILE ${debian_out}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
foreach(package IN ITEMS kaldera kaldera-console kaldera-dev)
  string(REPLACE kaldera debian component ${package})
  configure_file(${debian_in}/lintian-overrides ${debian_out}/overrides/${package} @ONLY)
  install(FILES ${debian_out}/overrides/${package} DESTINATION /usr/share/lintian/overrides
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${debian_in}/copyright ${debian_out}/changelog.gz DESTINATION /usr/share/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# ---- the packages ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kaldera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KALDERA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${KALDERA_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL programs libraries debian console debian-console dev debian-dev)
# The data tar lists /opt itself, which base-files makes and no package owns: dropped, so that removing
# the last package under /opt never removes /opt (the preinst makes it where it is missing).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/debian/unlist-opt.cmake)
set(same_version "(= ${PROJECT_VERSION})")
set(before_split "(<< ${KALDERA_SPLIT_VERSION})")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kaldera)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVICE_DESCRIPTION [[network-service monitor: the service, its plug-ins and libraries
Tallowin probes web, POP3 and SMTP servers on a schedule, counts failures,
runs a recovery command and notifies people by mail, through an HTTP pager
gateway or by a modem call. This package holds the service (a systemd unit)
with its three probe plug-ins, the restart utility Hobnail, the registry
tool kaldera-reg, the notification library libCarrack.so and the mail and
network client library libQuillet.so, all in /opt/kaldera. The console is
in kaldera-console, the libraries' headers in kaldera-dev.]])
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${debian_out}/control/preinst ${debian_out}/control/postinst ${debian_out}/control/prerm
    ${debian_out}/control/postrm ${debian_out}/control/conffiles)

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME kaldera-console)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "kaldera ${same_version}")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_REPLACES "kaldera ${before_split}")
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION [[network-service monitor: the management console
Watchmere, a Qt 6 program, creates, edits, tests, starts and stops the
monitor entries of the Tallowin service (package kaldera) and shows their
state. Its users must be members of the group kaldera-admin.]])
set(CPACK_DEBIAN_CONSOLE_PACKAGE_CONTROL_EXTRA ${debian_out}/control/preinst)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME kaldera-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "kaldera ${same_version}")
set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES "kaldera ${before_split}")
set(CPACK_DEBIAN_DEV_DESCRIPTION [[network-service monitor: headers and pkg-config files of its libraries
The headers (C++20; carrack.h also compiles as C) and the pkg-config files
quillet.pc and carrack.pc of the libraries libQuillet.so and libCarrack.so
that the package kaldera installs in /opt/kaldera.]])
set(CPACK_DEBIAN_DEV_PACKAGE_CONTROL_EXTRA ${debian_out}/control/preinst)

include(CPack)
cpack_add_component_group(service)
cpack_add_component_group(console)
cpack_add_component_group(dev)
foreach(component IN ITEMS programs libraries debian)
  cpack_add_component(${component} GROUP service)
endforeach()
foreach(component IN ITEMS console debian-console)
  cpack_add_component(${component} GROUP console)
endforeach()
foreach(component IN ITEMS dev debian-dev)
  cpack_add_component(${component} GROUP dev)
endforeach()
