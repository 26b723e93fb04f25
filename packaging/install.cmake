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
