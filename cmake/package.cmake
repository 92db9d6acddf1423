# Install rules and packages.
#
# Linux: `make package` (the `package` target) builds a Debian package with
# CPack: the agent and its folders under /opt/calvorex ({bin,cfg,log}; the
# agent finds ../cfg and ../log from bin), the systemd unit, the logrotate
# file, and maintainer scripts that make the system user calvorex and its log
# and state folders (packaging/debian). `cmake --install` puts the same files
# under the install prefix ("/" unless given).
#
# Windows: the `installer` target builds calvorex-setup.exe with makensis
# (packaging/windows/calvorex.nsi) from the files staged by `cmake --install`;
# it is part of the default build when makensis (Debian package nsis) is there.

set(CALVOREX_PKG ${CMAKE_SOURCE_DIR}/packaging)

if(WIN32)
  install(TARGETS calvorex RUNTIME DESTINATION bin)
  install(DIRECTORY DESTINATION bin/static)
  install(FILES ${CMAKE_SOURCE_DIR}/cfg/queries.json ${CALVOREX_PKG}/calvorex.conf.example DESTINATION cfg)
  find_program(MAKENSIS makensis)
  if(MAKENSIS)
    set(stage ${CMAKE_BINARY_DIR}/installer-stage)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/calvorex-setup.exe
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
      COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${stage}
      COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage}
              -DOUTFILE=${CMAKE_BINARY_DIR}/calvorex-setup.exe ${CALVOREX_PKG}/windows/calvorex.nsi
      DEPENDS calvorex ${CALVOREX_PKG}/windows/calvorex.nsi ${CALVOREX_PKG}/calvorex.conf.example
              ${CMAKE_SOURCE_DIR}/cfg/queries.json
      COMMENT "Building calvorex-setup.exe"
      VERBATIM)
    add_custom_target(installer ALL DEPENDS ${CMAKE_BINARY_DIR}/calvorex-setup.exe)
  endif()
  return()
endif()

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX / CACHE PATH "Install prefix" FORCE)
endif()

install(TARGETS calvorex RUNTIME DESTINATION opt/calvorex/bin)
install(DIRECTORY DESTINATION opt/calvorex/bin/static)
install(FILES ${CMAKE_SOURCE_DIR}/cfg/queries.json ${CALVOREX_PKG}/calvorex.conf.example
  DESTINATION opt/calvorex/cfg)
install(FILES ${CALVOREX_PKG}/debian/calvorex.service DESTINATION lib/systemd/system)
install(FILES ${CALVOREX_PKG}/debian/calvorex.logrotate DESTINATION etc/logrotate.d RENAME calvorex)

# Debian's documentation files: the copyright, the changelog (of a native package) compressed
# without a time stamp (gzip -n) so that the package is reproducible, and
# the README.
set(doc_build ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${doc_build})
execute_process(COMMAND gzip -9nc ${CALVOREX_PKG}/debian/changelog
  OUTPUT_FILE ${doc_build}/changelog.gz RESULT_VARIABLE gzip_status)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CALVOREX_PKG}/debian/changelog)
install(FILES ${CALVOREX_PKG}/debian/copyright ${doc_build}/changelog.gz ${CMAKE_SOURCE_DIR}/README.md
  DESTINATION usr/share/doc/calvorex)
install(FILES ${CALVOREX_PKG}/debian/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME calvorex)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME calvorex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_CONTACT "Calvorex developers <calvorex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IT-administration agent driven by a management portal")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Calvorex answers a remote management portal through a JSON REST API over
mutual TLS: directory reads and account actions through PowerShell,
inventory queries through ODBC, and remote-control sessions that deploy a
VNC server and forward a local TCP port to a PC. A second, plain-HTTP
server answers monitoring routes behind basic authentication.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc, curl, logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CALVOREX_PKG}/debian/postinst ${CALVOREX_PKG}/debian/prerm ${CALVOREX_PKG}/debian/postrm
  ${CALVOREX_PKG}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Packaging needs the agent only: `install` and `package` do not build the
# tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(CPack)
