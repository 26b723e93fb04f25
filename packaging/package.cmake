# Debian packages from the install components (`cpack -G DEB` in a build
# directory; scripts/package builds, lists and checks them):
#   zarvopr-broker   the broker, the terminal client, the bus activation file,
#                    the systemd user unit, the interface description and
#                    the polkit action
#   zarvopr-desktop  the desktop companion, when it is built; depends on the
#                    broker's package of the same version
# Included by packaging/install.cmake once every target is known.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvopr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zarvopr-broker")
set(CPACK_PACKAGE_CONTACT "zarvopr-broker maintainers <zarvopr-broker@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_COMPONENTS_ALL broker)
set(packaged zarvopr-broker zarvopr)
set(CPACK_DEBIAN_BROKER_PACKAGE_NAME zarvopr-broker)
set(CPACK_COMPONENT_BROKER_DESCRIPTION
  "Work your GitHub pull requests from the desktop and the terminal
zarvopr-broker is a session D-Bus service that runs every GitHub call
through gh, so that its clients never hold a token; zarvopr is its
terminal client. Approvals are confirmed through polkit.")
# A session bus to be started by and gh to do the work; polkit to confirm
# reviews, which are all that needs it.
set(CPACK_DEBIAN_BROKER_PACKAGE_DEPENDS "default-dbus-session-bus | dbus-session-bus, gh (>= 2.17)")
set(CPACK_DEBIAN_BROKER_PACKAGE_RECOMMENDS "polkitd")

if(TARGET zarvopr-desktop)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
  list(APPEND packaged zarvopr-desktop)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME zarvopr-desktop)
  set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "Desktop companion of zarvopr-broker
A Qt 6 window and tray icon for the pull requests zarvopr-broker loads.")
  set(CPACK_COMPONENT_DESKTOP_DEPENDS broker)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "zarvopr-broker (= ${PROJECT_VERSION})")
endif()

# What scripts/package builds before it packages.
list(JOIN packaged "\n" packaged)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/packaged-targets "${packaged}\n")

include(CPack)
