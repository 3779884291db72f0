# Installation and the Debian packages (cmake --install, cpack -G DEB).
#
# The bundle directory (the executable beside its subprocess link) goes to
# lib/plexoradian: an installed program's private directory of internal
# executables, the way Debian lays out chromium itself (/usr/lib/chromium
# with /usr/bin/chromium); /opt is for software outside the distribution's
# packaging, and Debian's packaging checks refuse files there. A link on the
# PATH starts it: the executable's own file name stays Plexoradian, which the
# single-instance guard reads from /proc/<pid>/exe.
#
# Components: "shell" (package plexoradian) and "demo" (plexoradian-demo,
# the demo server and its web app, set by demo/ being added under the demo
# default component).

set(PLEXO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PLEXO_BUNDLE_INSTALL_DIR lib/plexoradian)

install(TARGETS Plexoradian RUNTIME DESTINATION ${PLEXO_BUNDLE_INSTALL_DIR} COMPONENT shell)

# The links are made at install time, relative so that the tree can move as
# a whole: the PATH command to the bundle, the bundle's subprocess to the
# system's Chromium (the one the build found, /usr/lib/chromium/chromium on
# Debian).
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/bin\")
  file(CREATE_LINK ../${PLEXO_BUNDLE_INSTALL_DIR}/Plexoradian \"\${root}/bin/plexoradian\" SYMBOLIC)
  file(RELATIVE_PATH chromium \"\${CMAKE_INSTALL_PREFIX}/${PLEXO_BUNDLE_INSTALL_DIR}\" \"${PLEXORADIAN_CHROMIUM}\")
  file(CREATE_LINK \"\${chromium}\" \"\${root}/${PLEXO_BUNDLE_INSTALL_DIR}/subprocess.exe\" SYMBOLIC)
  message(STATUS \"Linking: \${root}/${PLEXO_BUNDLE_INSTALL_DIR}/subprocess.exe -> \${chromium}\")
" COMPONENT shell)

install(FILES ${PLEXO_PACKAGING_DIR}/plexoradian.desktop DESTINATION share/applications COMPONENT shell)
install(FILES ${PLEXO_PACKAGING_DIR}/plexoradian.svg DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT shell)

# Debian wants a changelog and the copyright beside each package's documents;
# gzip -n keeps the archive free of time stamps.
function(plexo_package_docs component package)
  set(doc ${CMAKE_BINARY_DIR}/package-doc/${package})
  file(READ ${PLEXO_PACKAGING_DIR}/changelog text)
  string(REPLACE "plexoradian (@VERSION@)" "${package} (${PROJECT_VERSION})" text "${text}")
  file(WRITE ${doc}/changelog "${text}")
  add_custom_command(OUTPUT ${doc}/changelog.gz
    COMMAND gzip -n -9 -f -k ${doc}/changelog
    DEPENDS ${doc}/changelog
    VERBATIM)
  add_custom_target(plexo_${component}_changelog ALL DEPENDS ${doc}/changelog.gz)
  install(FILES ${doc}/changelog.gz ${PLEXO_PACKAGING_DIR}/copyright
          DESTINATION share/doc/${package} COMPONENT ${component})
endfunction()

# A command's manual page, packaging/<command>.1.in with the version filled in.
function(plexo_manual_page component command)
  set(page ${CMAKE_BINARY_DIR}/package-doc/${command}.1)
  configure_file(${PLEXO_PACKAGING_DIR}/${command}.1.in ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -n -9 -c ${page} > ${page}.gz
    DEPENDS ${page})
  add_custom_target(plexo_manual_${command} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION share/man/man1 COMPONENT ${component})
endfunction()

plexo_package_docs(shell plexoradian)
plexo_manual_page(shell plexoradian)
install(FILES ${PLEXO_PACKAGING_DIR}/plexoradian.conf.example DESTINATION share/doc/plexoradian/examples
        RENAME plexoradian.conf COMPONENT shell)

plexo_package_docs(demo plexoradian-demo)
plexo_manual_page(demo plexoradian-demo)
plexo_manual_page(demo plexoradian-demo-server)
install(FILES ${PLEXO_PACKAGING_DIR}/README.demo DESTINATION share/doc/plexoradian-demo RENAME README
        COMPONENT demo)
install(PROGRAMS ${PLEXO_PACKAGING_DIR}/plexoradian-demo DESTINATION bin COMPONENT demo)
install(FILES ${PLEXO_PACKAGING_DIR}/plexoradian-demo.desktop DESTINATION share/applications COMPONENT demo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plexoradian)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Plexoradian)
set(CPACK_PACKAGE_CONTACT "Plexoradian shell team <shell@plexoradian.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL shell demo)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://plexoradian.example/)
# Libraries from the scan of the executables; what they load by name besides.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Stripped executables. Their debugging information can go into -dbgsym
# packages instead (installed beside them, in /usr/lib/debug/.build-id, the
# error log's stack traces name file and line again); off by default since
# CMake 3.25 writes those packages with a broken md5sums list.
option(PLEXORADIAN_DEBUGINFO_PACKAGES "Make -dbgsym packages of the executables' debugging information" OFF)
if(PLEXORADIAN_DEBUGINFO_PACKAGES)
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
else()
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_DEBIAN_SHELL_PACKAGE_NAME plexoradian)
set(CPACK_DEBIAN_SHELL_PACKAGE_DEPENDS "chromium")
# CPack indents the lines after the first itself.
set(CPACK_COMPONENT_SHELL_DESCRIPTION "desktop shell of the Plexoradian matrix visualisation server
Plexoradian visualises matrix data; its user interface is a web application
served by the product's own HTTPS server. This package is the desktop shell:
one full-screen window with Chromium showing the server's start page, every
request re-issued by the shell with verified TLS and HTTP Digest
authentication.")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME plexoradian-demo)
set(CPACK_COMPONENT_DEMO_DEPENDS shell)
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "libcap2-bin")
set(CPACK_DEBIAN_DEMO_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package-control/demo/postinst)
set(CPACK_DEBIAN_DEMO_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(COPY ${PLEXO_PACKAGING_DIR}/demo-postinst DESTINATION ${CMAKE_BINARY_DIR}/package-control/demo)
file(RENAME ${CMAKE_BINARY_DIR}/package-control/demo/demo-postinst ${CMAKE_BINARY_DIR}/package-control/demo/postinst)
set(CPACK_COMPONENT_DEMO_DESCRIPTION "demo server and web app for the Plexoradian desktop shell
A stand-in for the Plexoradian product server on this computer (HTTPS on
port 80 with its own certificate authority, HTTP Digest login) with a web app
showing a sample matrix, and a menu entry that starts the server together
with the shell.")

include(CPack)
