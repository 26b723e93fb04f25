# Installed layout: the binaries (top-level CMakeLists.txt), the bundle
# information trusting the installed clients, the session bus activation file,
# the systemd user unit, the interface description and the polkit action; and
# the Debian packages built from it (packaging/package.cmake).
#
# Install components: `broker` (broker, terminal client and everything above)
# and `desktop` (the desktop companion, when it is built).
#
# The files naming installed paths are written at install time, so that
# `cmake --install build --prefix P` names P; the broker finds its Info.json
# next to itself (../share/zarvopr-broker/Info.json) for the same reason.

target_compile_definitions(zarvopr-broker PRIVATE
  ZARVOPR_INFO_FROM_EXECUTABLE="../${CMAKE_INSTALL_DATADIR}/zarvopr-broker/Info.json")

# Where systemd and the session bus look, as their own pkg-config files say,
# made relative to the prefix those files were built for.
function(zarvopr_pkg_dir out module variable fallback)
  pkg_get_variable(dir ${module} ${variable})
  pkg_get_variable(prefix ${module} prefix)
  if(dir AND prefix AND dir MATCHES "^${prefix}/(.+)$")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    message(STATUS "${module}.pc has no ${variable}: using ${fallback}")
    set(${out} ${fallback} PARENT_SCOPE)
  endif()
endfunction()

zarvopr_pkg_dir(ZARVOPR_USER_UNIT_DIR systemd systemduserunitdir lib/systemd/user)
zarvopr_pkg_dir(ZARVOPR_SESSION_SERVICES_DIR dbus-1 session_bus_services_dir
  ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
pkg_get_variable(ZARVOPR_SYSTEMD_USER_UNIT_PATH systemd systemduserunitpath)
pkg_get_variable(ZARVOPR_SESSION_SERVICES_PATH dbus-1 session_bus_services_dir)
# polkitd reads actions from this one folder, whatever the prefix.
pkg_get_variable(ZARVOPR_POLKIT_ACTIONS_DIR polkit-gobject-1 policydir)
if(NOT ZARVOPR_POLKIT_ACTIONS_DIR)
  set(ZARVOPR_POLKIT_ACTIONS_DIR /usr/share/polkit-1/actions)
endif()

# Configures `template` at install time and installs it into `destination`
# (relative to the prefix). With SEARCHED (the folders the reader of the file
# looks in, ":" between them; the user's own $XDG_DATA_HOME/USER_DIR is added),
# PREFERRED (relative) wins where it is searched and `destination` is not, and
# a destination nothing searches is warned about: in ~/.local, systemd reads
# share/systemd/user ($XDG_DATA_HOME), never lib/systemd/user.
function(zarvopr_install_configured template destination)
  cmake_parse_arguments(ARG "" "COMPONENT;PREFERRED;SEARCHED;USER_DIR" "" ${ARGN})
  get_filename_component(name ${template} NAME_WLE)
  if(NOT ARG_PREFERRED)
    set(ARG_PREFERRED ${destination})
  endif()
  install(CODE "
    set(ZARVOPR_BROKER_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zarvopr-broker\")
    set(ZARVOPR_CLIENT_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zarvopr\")
    set(ZARVOPR_DESKTOP_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zarvopr-desktop\")
    set(destination \"\${CMAKE_INSTALL_PREFIX}/${destination}\")
    string(REPLACE \":\" \";\" searched \"${ARG_SEARCHED}\")
    if(searched)
      # An empty XDG_DATA_HOME counts as unset.
      if(NOT \"\$ENV{XDG_DATA_HOME}\" STREQUAL \"\")
        list(APPEND searched \"\$ENV{XDG_DATA_HOME}/${ARG_USER_DIR}\")
      elseif(DEFINED ENV{HOME})
        list(APPEND searched \"\$ENV{HOME}/.local/share/${ARG_USER_DIR}\")
      endif()
      set(preferred \"\${CMAKE_INSTALL_PREFIX}/${ARG_PREFERRED}\")
      # Install scripts run without policies: no IN_LIST.
      list(FIND searched \"\${destination}\" found)
      list(FIND searched \"\${preferred}\" foundPreferred)
      if(found LESS 0 AND foundPreferred GREATER -1)
        set(destination \"\${preferred}\")
      elseif(found LESS 0)
        message(WARNING \"nothing reads ${name} from \${destination}: link it into \"
          \"~/.local/share/${ARG_USER_DIR}, or install with the prefix /usr/local\")
      endif()
    endif()
    set(configured \"${CMAKE_BINARY_DIR}/packaging/configured/\${destination}/${name}\")
    configure_file(\"${template}\" \"\${configured}\" @ONLY)
    file(INSTALL \"\${configured}\" DESTINATION \"\${destination}\")
  " COMPONENT ${ARG_COMPONENT})
endfunction()

zarvopr_install_configured(${CMAKE_BINARY_DIR}/packaging/Info.json.in
  ${CMAKE_INSTALL_DATADIR}/zarvopr-broker COMPONENT broker)
# dbus-daemon reads session services from $XDG_DATA_DIRS (by default
# /usr/local/share and /usr/share) and its own folder.
zarvopr_install_configured(${CMAKE_CURRENT_LIST_DIR}/dbus/org.zarvopr.Broker.service.in
  ${ZARVOPR_SESSION_SERVICES_DIR} COMPONENT broker USER_DIR dbus-1/services
  SEARCHED "/usr/local/share/dbus-1/services:/usr/share/dbus-1/services:${ZARVOPR_SESSION_SERVICES_PATH}")
zarvopr_install_configured(${CMAKE_CURRENT_LIST_DIR}/systemd/zarvopr-broker.service.in
  ${ZARVOPR_USER_UNIT_DIR} COMPONENT broker USER_DIR systemd/user
  PREFERRED ${CMAKE_INSTALL_DATADIR}/systemd/user SEARCHED "${ZARVOPR_SYSTEMD_USER_UNIT_PATH}")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/dbus/org.zarvopr.Broker1.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces COMPONENT broker)

# polkit's folder is outside every prefix: a system-wide install (/usr or
# /usr/local, staged or not) writes there; any other keeps the action under
# its prefix, where polkit does not read it, and says so.
file(GLOB ZARVOPR_POLKIT_ACTIONS ${CMAKE_CURRENT_LIST_DIR}/polkit/*.policy)
# The confirmation dialog shows the review being confirmed only when polkit
# takes that text from the broker, which it does for the action's owners: the
# installed action names the installing user (or ZARVOPR_POLKIT_OWNERS). A
# staged install (DESTDIR, a package) names nobody, since the machine's users
# are not known yet; polkit-owners, installed with it, names them later.
set(ZARVOPR_POLKIT_OWNERS "" CACHE STRING
  "Users (;-separated) the polkit action names as owners; empty: the installing user")
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/polkit/polkit-owners
  DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zarvopr-broker COMPONENT broker)
install(CODE "
  set(actions \"${ZARVOPR_POLKIT_ACTIONS_DIR}\")
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"/usr\" AND NOT CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\")
    set(actions \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions\")
    message(WARNING \"polkit reads actions only from ${ZARVOPR_POLKIT_ACTIONS_DIR}: as root, \"
      \"copy \${actions}/org.zarvopr.broker.policy there, or reviews cannot be confirmed\")
  endif()
  file(INSTALL ${ZARVOPR_POLKIT_ACTIONS} DESTINATION \"\${actions}\")
  set(owners \"${ZARVOPR_POLKIT_OWNERS}\")
  if(NOT owners AND \"\$ENV{DESTDIR}\" STREQUAL \"\")
    if(NOT \"\$ENV{SUDO_USER}\" STREQUAL \"\" AND NOT \"\$ENV{SUDO_USER}\" STREQUAL root)
      set(owners \"\$ENV{SUDO_USER}\")
    elseif(NOT \"\$ENV{USER}\" STREQUAL \"\" AND NOT \"\$ENV{USER}\" STREQUAL root)
      set(owners \"\$ENV{USER}\")
    endif()
  endif()
  set(policy \"\$ENV{DESTDIR}\${actions}/org.zarvopr.broker.policy\")
  if(owners)
    message(STATUS \"polkit action owners: \${owners}\")
    execute_process(COMMAND sh \"${CMAKE_CURRENT_LIST_DIR}/polkit/polkit-owners\" \"\${policy}\" \${owners}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"cannot name the polkit action's owners in \${policy}\")
    endif()
  endif()
" COMPONENT broker)

# Decided once every target is known: the desktop companion is trusted, and
# packaged, only when it is built.
function(zarvopr_finish_packaging)
  set(trusted [=[    {"executable": "@ZARVOPR_CLIENT_PATH@", "identifier": "org.zarvopr.Client", "team": "ZARVOPR000"}]=])
  if(TARGET zarvopr-desktop)
    string(APPEND trusted [=[,
    {"executable": "@ZARVOPR_DESKTOP_PATH@", "identifier": "org.zarvopr.Client", "team": "ZARVOPR000"}]=])
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/Info.json.in "{
  \"GHZarvoApplicationIdentifier\": \"org.zarvopr.Client\",
  \"GHZarvoTeamIdentifier\": \"ZARVOPR000\",
  \"GHZarvoTrustedClients\": [
${trusted}
  ]
}
")
  include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/package.cmake)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zarvopr_finish_packaging)
