# Installed layout: the binaries (top-level CMakeLists.txt), the bundle
# information trusting the installed client, the session bus activation file,
# the systemd user unit, the interface description and the polkit action.
#
# The files naming installed paths are written at install time, so that
# `cmake --install build --prefix P` names P; the broker finds its Info.json
# next to itself (../share/zarvopr-broker/Info.json) for the same reason.

target_compile_definitions(zarvopr-broker PRIVATE
  ZARVOPR_INFO_FROM_EXECUTABLE="../${CMAKE_INSTALL_DATADIR}/zarvopr-broker/Info.json")

set(ZARVOPR_TEMPLATES ${CMAKE_BINARY_DIR}/packaging)
# The desktop companion, when it is built, is trusted next to zarvopr.
set(ZARVOPR_TRUSTED_DESKTOP "")
if(TARGET zarvopr-desktop)
  set(ZARVOPR_TRUSTED_DESKTOP [=[,
    {"executable": "@ZARVOPR_DESKTOP_PATH@", "identifier": "org.zarvopr.Client", "team": "ZARVOPR000"}]=])
endif()
file(WRITE ${ZARVOPR_TEMPLATES}/Info.json.in "{
  \"GHZarvoApplicationIdentifier\": \"org.zarvopr.Client\",
  \"GHZarvoTeamIdentifier\": \"ZARVOPR000\",
  \"GHZarvoTrustedClients\": [
    {\"executable\": \"@ZARVOPR_CLIENT_PATH@\", \"identifier\": \"org.zarvopr.Client\", \"team\": \"ZARVOPR000\"}${ZARVOPR_TRUSTED_DESKTOP}
  ]
}
")

function(zarvopr_install_configured template destination)
  install(CODE "
    set(ZARVOPR_BROKER_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zarvopr-broker\")
    set(ZARVOPR_CLIENT_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zarvopr\")
    set(ZARVOPR_DESKTOP_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zarvopr-desktop\")
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
    message(STATUS \"Installing: \${target}\")
    configure_file(\"${template}\" \"\${target}\" @ONLY)
  ")
endfunction()

zarvopr_install_configured(${ZARVOPR_TEMPLATES}/Info.json.in
  ${CMAKE_INSTALL_DATADIR}/zarvopr-broker/Info.json)
zarvopr_install_configured(${CMAKE_CURRENT_LIST_DIR}/dbus/org.zarvopr.Broker.service.in
  ${CMAKE_INSTALL_DATADIR}/dbus-1/services/org.zarvopr.Broker.service)
zarvopr_install_configured(${CMAKE_CURRENT_LIST_DIR}/systemd/zarvopr-broker.service.in
  lib/systemd/user/zarvopr-broker.service)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/dbus/org.zarvopr.Broker1.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
file(GLOB ZARVOPR_POLKIT_ACTIONS ${CMAKE_CURRENT_LIST_DIR}/polkit/*.policy)
if(ZARVOPR_POLKIT_ACTIONS)
  install(FILES ${ZARVOPR_POLKIT_ACTIONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
endif()

# The confirmation dialog shows the review being confirmed only when polkit
# takes that text from the broker, which it does for the action's owners: the
# installed action names the installing user (or ZARVOPR_POLKIT_OWNERS). A
# staged install (DESTDIR, a package) names nobody, since the machine's users
# are not known yet; polkit-owners, installed with it, names them later.
set(ZARVOPR_POLKIT_OWNERS "" CACHE STRING
  "Users (;-separated) the polkit action names as owners; empty: the installing user")
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/polkit/polkit-owners
  DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zarvopr-broker)
install(CODE "
  set(owners \"${ZARVOPR_POLKIT_OWNERS}\")
  if(NOT owners AND \"\$ENV{DESTDIR}\" STREQUAL \"\")
    if(NOT \"\$ENV{SUDO_USER}\" STREQUAL \"\" AND NOT \"\$ENV{SUDO_USER}\" STREQUAL root)
      set(owners \"\$ENV{SUDO_USER}\")
    elseif(NOT \"\$ENV{USER}\" STREQUAL \"\" AND NOT \"\$ENV{USER}\" STREQUAL root)
      set(owners \"\$ENV{USER}\")
    endif()
  endif()
  set(policy \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions/org.zarvopr.broker.policy\")
  if(owners)
    message(STATUS \"polkit action owners: \${owners}\")
    execute_process(COMMAND sh \"${CMAKE_CURRENT_LIST_DIR}/polkit/polkit-owners\" \"\${policy}\" \${owners}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"cannot name the polkit action's owners in \${policy}\")
    endif()
  endif()
")
