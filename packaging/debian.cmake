# The Debian package "kaldera" (cpack -G DEB in the build folder; scripts/package builds and checks it):
# the default components installed under /opt/kaldera, plus the component `debian` (documentation,
# the trace logs' clean-up rule, lintian's overrides), with the maintainer scripts of debian/.

set(KALDERA_PACKAGE_PREFIX /opt/kaldera)
set(KALDERA_PACKAGE_MAINTAINER "Kaldera maintainers <kaldera@brenholt.com>" CACHE STRING
    "Maintainer field of the Debian package")
set(debian_in ${CMAKE_CURRENT_SOURCE_DIR}/debian)
set(debian_out ${CMAKE_CURRENT_BINARY_DIR}/debian)

# Maintainer scripts and the conffile list, with the program folder filled in.
foreach(file IN ITEMS postinst prerm postrm conffiles)
  configure_file(${debian_in}/${file} ${debian_out}/control/${file} @ONLY)
endforeach()

# Files outside the program folder. The restart utility's settings, which an admin edits, live in
# /etc/kaldera as a conffile (kept across upgrades); the program folder links to them.
install(FILES ${PROJECT_SOURCE_DIR}/restart/Hobnail.conf DESTINATION /etc/kaldera COMPONENT debian EXCLUDE_FROM_ALL)
install(CODE "
  file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Hobnail.conf\")
  file(CREATE_LINK /etc/kaldera/Hobnail.conf \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Hobnail.conf\" SYMBOLIC)
" COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${debian_in}/copyright DESTINATION /usr/share/doc/kaldera COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${debian_in}/lintian-overrides DESTINATION /usr/share/lintian/overrides RENAME kaldera
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${debian_in}/tmpfiles.conf DESTINATION /usr/lib/tmpfiles.d RENAME kaldera.conf
        COMPONENT debian EXCLUDE_FROM_ALL)
# The changelog a native package carries, compressed as Debian wants it (gzip -9n: no name, no time).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${debian_in}/changelog.in ${debian_out}/changelog @ONLY)
install(CODE "
  execute_process(COMMAND gzip -9nc ${debian_out}/changelog OUTPUT_FILE ${debian_out}/changelog.gz
                  COMMAND_ERROR_IS_FATAL ANY)
" COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${debian_out}/changelog.gz DESTINATION /usr/share/doc/kaldera COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kaldera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KALDERA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network-service monitor with its console and client libraries")
set(CPACK_PACKAGE_DESCRIPTION [[
Tallowin probes web, POP3 and SMTP servers on a schedule, counts failures,
runs a recovery command and notifies people by mail, through an HTTP pager
gateway or by a modem call. The package holds the service with its three
probe plug-ins, the console Watchmere, the restart utility Hobnail, the
notification library libCarrack.so and the mail and network client library
libQuillet.so with their headers and pkg-config files, all in /opt/kaldera.]])
set(CPACK_PACKAGING_INSTALL_PREFIX ${KALDERA_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${debian_out}/control/postinst ${debian_out}/control/prerm ${debian_out}/control/postrm
    ${debian_out}/control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# One package of every component but the demo's.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL programs libraries dev debian)
include(CPack)
