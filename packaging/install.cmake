# Installed layout: the binaries (top-level CMakeLists.txt), the bundle
# information trusting the installed client, the session bus activation file,
# the systemd user unit and the polkit action.

set(ZARVOPR_INFO_DIR ${CMAKE_INSTALL_DATADIR}/zarvopr-broker)
target_compile_definitions(zarvopr-broker PRIVATE
  ZARVOPR_DEFAULT_INFO="${CMAKE_INSTALL_FULL_DATADIR}/zarvopr-broker/Info.json")

set(ZARVOPR_BROKER_PATH ${CMAKE_INSTALL_FULL_BINDIR}/zarvopr-broker)
set(ZARVOPR_CLIENT_PATH ${CMAKE_INSTALL_FULL_BINDIR}/zarvopr)
set(ZARVOPR_GENERATED ${CMAKE_BINARY_DIR}/packaging)

configure_file(${CMAKE_CURRENT_LIST_DIR}/dbus/org.zarvopr.Broker.service.in
  ${ZARVOPR_GENERATED}/org.zarvopr.Broker.service @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/zarvopr-broker.service.in
  ${ZARVOPR_GENERATED}/zarvopr-broker.service @ONLY)
file(CONFIGURE OUTPUT ${ZARVOPR_GENERATED}/Info.json @ONLY CONTENT [=[
{
  "GHZarvoApplicationIdentifier": "org.zarvopr.Client",
  "GHZarvoTeamIdentifier": "ZARVOPR000",
  "GHZarvoTrustedClients": [
    {"executable": "@ZARVOPR_CLIENT_PATH@", "identifier": "org.zarvopr.Client", "team": "ZARVOPR000"}
  ]
}
]=])

install(FILES ${ZARVOPR_GENERATED}/Info.json DESTINATION ${ZARVOPR_INFO_DIR})
install(FILES ${ZARVOPR_GENERATED}/org.zarvopr.Broker.service
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/dbus/org.zarvopr.Broker1.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
install(FILES ${ZARVOPR_GENERATED}/zarvopr-broker.service
  DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/user)
file(GLOB ZARVOPR_POLKIT_ACTIONS ${CMAKE_CURRENT_LIST_DIR}/polkit/*.policy)
if(ZARVOPR_POLKIT_ACTIONS)
  install(FILES ${ZARVOPR_POLKIT_ACTIONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
endif()
