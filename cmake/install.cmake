# SPDX-License-Identifier: MIT
# What an integrator installs: the daemon in sbin, the CLI in bin, the module
# with a versioned soname, the public headers under include/kemiwlan/, a
# pkg-config file, a CMake package and the init files.
include(CMakePackageConfigHelpers)

install(TARGETS kemi_wlan_daemon RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS kemi_wlan_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kemiwlan LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/kemi_export.h include/kemi_wlan_channel.h include/kemi_wlan_radio.h include/os.h
  include/wpa_ctrl.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kemiwlan)

# CMake: find_package(kemiwlan) gives kemiwlan::kemiwlan, relocatable with
# the installed tree. The module's own dependencies stay its own.
set(KEMI_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(KEMI_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/../kemiwlanConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kemiwlanConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kemiwlan
  PATH_VARS KEMI_LIBDIR KEMI_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kemiwlanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kemiwlanConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kemiwlanConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kemiwlan)

# pkg-config: written at install time, for the prefix installed into.
install(CODE "
  set(KEMI_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(KEMI_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(KEMI_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(KEMI_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/../kemiwlan.pc.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/kemiwlan.pc\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/kemiwlan.pc\")
")

# Init: a procd script and a systemd unit, both starting the installed daemon.
# Below the prefix /usr, as GNUInstallDirs has it, the configuration is in /etc.
install(CODE "
  set(KEMI_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  set(KEMI_ETC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
  if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\" AND \"${CMAKE_INSTALL_SYSCONFDIR}\" STREQUAL \"etc\")
    set(KEMI_ETC /etc)
  endif()
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/../init/procd/kemi_wlan_daemon.in\"
    \"\$ENV{DESTDIR}\${KEMI_ETC}/init.d/kemi_wlan_daemon\" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/../init/systemd/kemi_wlan_daemon.service.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/kemi_wlan_daemon.service\" @ONLY)
  message(STATUS \"Installing: init files under \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
")
