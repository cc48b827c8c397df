# Install rules and the Debian package (`make deb`): the program, its desktop
# entry, icons, man page and user unit, and the machine-wide folder
# /etc/wyd_acx with its commented examples. The software SKF token and its
# tool are test aids and are not installed.
#
# The package is made by CPack from the build folder as it is: `make deb` runs
# cpack with the DEB generator over what the build made, compiling nothing.

# Installed into /usr like every Debian package (CMake's default /usr/local is
# replaced, also in a build folder configured before). The machine-wide folder
# is /etc/wyd_acx whatever the prefix: the program reads it there
# (xplat_sysconfDir).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
set(WYD_SYSCONF_DIR /etc/wyd_acx)
include(GNUInstallDirs)
# cpack installs what is built; it does not build the whole project (tests and
# all) first. `make deb` builds what the package holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(WYD_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(WYD_PACKAGE_NAME wyd-acx)
set(WYD_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${WYD_PACKAGE_NAME})
set(WYD_GEN ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${WYD_GEN})

install(TARGETS wyd_acx_svr_v3 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${WYD_PACKAGING}/wyd-acx.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${WYD_PACKAGING}/allowed-origins DESTINATION ${WYD_SYSCONF_DIR})
install(FILES ${WYD_PACKAGING}/example.reg DESTINATION ${WYD_SYSCONF_DIR}/registry.d)

configure_file(${WYD_PACKAGING}/wyd-acx.service.in ${WYD_GEN}/wyd-acx.service @ONLY)
install(FILES ${WYD_GEN}/wyd-acx.service DESTINATION lib/systemd/user)

# Icons: the tray's two SVGs (the HTTPS one is the program's icon), and PNGs of
# the sizes desktops look for, drawn from the SVGs at build time.
set(WYD_ICONS ${PROJECT_SOURCE_DIR}/wyd_acx_svr_v3/shell/icons)
set(WYD_ICON_SIZES 16 22 24 32 48 64 128 256)
set(WYD_ICON_NAMES tls:wyd-acx plain:wyd-acx-plain)
find_program(RSVG_CONVERT rsvg-convert)
set(icon_outputs)
foreach(pair IN LISTS WYD_ICON_NAMES)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 source)
  list(GET pair 1 name)
  install(FILES ${WYD_ICONS}/${source}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${name}.svg)
  if(RSVG_CONVERT)
    foreach(size IN LISTS WYD_ICON_SIZES)
      set(png ${WYD_GEN}/icons/${size}x${size}/${name}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${WYD_GEN}/icons/${size}x${size}
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${WYD_ICONS}/${source}.svg
        DEPENDS ${WYD_ICONS}/${source}.svg VERBATIM)
      list(APPEND icon_outputs ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
  endif()
endforeach()
if(NOT RSVG_CONVERT)
  message(WARNING "rsvg-convert (librsvg2-bin) not found: the package gets SVG icons only")
endif()

# The man page, from scdoc source, compressed as Debian keeps man pages; the
# changelog likewise.
find_program(SCDOC scdoc)
set(WYD_MAN ${WYD_GEN}/wyd_acx_svr_v3.1)
set(doc_outputs ${WYD_GEN}/changelog.gz)
add_custom_command(OUTPUT ${WYD_GEN}/changelog.gz
  COMMAND sh -c "gzip -9n < '${WYD_PACKAGING}/changelog' > '${WYD_GEN}/changelog.gz'"
  DEPENDS ${WYD_PACKAGING}/changelog VERBATIM)
if(SCDOC)
  add_custom_command(OUTPUT ${WYD_MAN} ${WYD_MAN}.gz
    COMMAND sh -c "'${SCDOC}' < '${WYD_PACKAGING}/wyd_acx_svr_v3.1.scd' > '${WYD_MAN}'"
    COMMAND sh -c "gzip -9n < '${WYD_MAN}' > '${WYD_MAN}.gz'"
    DEPENDS ${WYD_PACKAGING}/wyd_acx_svr_v3.1.scd VERBATIM)
  list(APPEND doc_outputs ${WYD_MAN}.gz)
  install(FILES ${WYD_MAN}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "scdoc not found: no man page is built or installed")
endif()
add_custom_target(package_files ALL DEPENDS ${icon_outputs} ${doc_outputs})
install(FILES ${WYD_PACKAGING}/copyright ${WYD_GEN}/changelog.gz DESTINATION ${WYD_DOC_DIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${WYD_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGE_CONTACT "wyd_acx maintainers <maintainers@users.noreply.c-seed-094db7a0.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local signing service for web pages")
# The synopsis is the summary; CPack indents the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Web pages on this machine post small forms to 127.0.0.1:8019 and get JSON
back. The service finds the user's signing certificate in its software
certificate store, on an SKF token or on a PKCS#11 token, asks for the
token's PIN, signs (raw or PKCS#7; RSA, or SM2 with SM3), verifies and
hashes. It runs as a tray application or headless as a systemd user
service, and speaks HTTPS with its own local CA, trusted by Chromium and
Firefox.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# certutil: the browsers' trust of the HTTPS identity.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnss3-tools")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "softhsm2, opensc-pkcs11")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Files in /etc are the administrator's: dpkg keeps their edits.
file(WRITE ${WYD_GEN}/conffiles
  "${WYD_SYSCONF_DIR}/allowed-origins\n"
  "${WYD_SYSCONF_DIR}/registry.d/example.reg\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${WYD_GEN}/conffiles)
# Absolute destinations (/etc) land in the package, not on this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
