# SPDX-License-Identifier: MIT
# What an integrator installs: the daemon in sbin, the CLI in bin, the module
# with a versioned soname, the public headers under include/kemiwlan/, a
# pkg-config file, a CMake package and the init files.
include(CMakePackageConfigHelpers)

install(TARGETS kemi_wlan_daemon RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS kemi_wlan_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# What the wireless services' start and stop scripts call (init/hooks/).
install(PROGRAMS init/hooks/kemi_wlan_notify DESTINATION ${CMAKE_INSTALL_SBINDIR})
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

# pkg-config: written at install time, for the prefix installed into; the
# files written so are listed in install_manifest.txt like the others.
install(CODE "
  set(KEMI_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(KEMI_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(KEMI_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(KEMI_PC_VERSION \"${PROJECT_VERSION}\")
  set(kemi_pc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/kemiwlan.pc\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/../kemiwlan.pc.in\" \"\$ENV{DESTDIR}\${kemi_pc}\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${kemi_pc}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kemi_pc}\")
")

# Init files: a procd script and a systemd unit (KEMI_INIT chooses), both
# starting the installed daemon. Below the prefix /usr, as GNUInstallDirs has
# it, the configuration is in /etc. The unit goes where systemd's pkg-config
# file says for the prefix /usr, else below the prefix, unless
# KEMI_SYSTEMD_UNIT_DIR says otherwise.
set(KEMI_INIT "procd;systemd" CACHE STRING "Init files to install: procd, systemd, both (procd;systemd) or none")
# "both" and "none" say in a word what the list says.
set(kemi_init ${KEMI_INIT})
if(kemi_init STREQUAL "both")
  set(kemi_init procd systemd)
elseif(kemi_init STREQUAL "none")
  set(kemi_init "")
endif()
set(kemi_unit_dir_default lib/systemd/system)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND PkgConfig_FOUND)
  pkg_get_variable(kemi_systemd_unit_dir systemd systemdsystemunitdir)
  if(kemi_systemd_unit_dir)
    set(kemi_unit_dir_default ${kemi_systemd_unit_dir})
  endif()
endif()
set(KEMI_SYSTEMD_UNIT_DIR ${kemi_unit_dir_default} CACHE STRING
  "Where the systemd unit goes (relative: below the prefix)")
foreach(init IN LISTS kemi_init)
  if(NOT init MATCHES "^(procd|systemd)$")
    message(FATAL_ERROR "KEMI_INIT: '${init}' is none of procd, systemd, both and none")
  endif()
endforeach()
if("procd" IN_LIST kemi_init)
  # The daemon's script, and the bus bridge's when the bridge is built.
  set(kemi_procd_scripts kemi_wlan_daemon)
  if(KEMI_UBUS_BUILT)
    list(APPEND kemi_procd_scripts kemi_wlan_ubus)
  endif()
  install(CODE "
    set(KEMI_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
    set(kemi_etc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
    if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\" AND \"${CMAKE_INSTALL_SYSCONFDIR}\" STREQUAL \"etc\")
      set(kemi_etc /etc)
    endif()
    foreach(kemi_name ${kemi_procd_scripts})
      set(kemi_script \"\${kemi_etc}/init.d/\${kemi_name}\")
      configure_file(\"${CMAKE_CURRENT_LIST_DIR}/../init/procd/\${kemi_name}.in\" \"\$ENV{DESTDIR}\${kemi_script}\" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      message(STATUS \"Installing: \$ENV{DESTDIR}\${kemi_script}\")
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kemi_script}\")
    endforeach()
    # OpenWrt: the wifi-ifaces named as the daemon serves them, once.
    set(kemi_defaults \"\${kemi_etc}/uci-defaults/90-kemi-wlan-ifnames\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/../init/uci-defaults/90-kemi-wlan-ifnames\" \"\$ENV{DESTDIR}\${kemi_defaults}\"
      COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${kemi_defaults}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kemi_defaults}\")
    # OpenWrt's hotplug handler: the wireless interfaces, and wifi reload.
    foreach(kemi_subsystem net iface)
      set(kemi_hotplug \"\${kemi_etc}/hotplug.d/\${kemi_subsystem}/90-kemi-wlan\")
      configure_file(\"${CMAKE_CURRENT_LIST_DIR}/../init/hooks/90-kemi-wlan.hotplug\" \"\$ENV{DESTDIR}\${kemi_hotplug}\" COPYONLY)
      message(STATUS \"Installing: \$ENV{DESTDIR}\${kemi_hotplug}\")
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kemi_hotplug}\")
    endforeach()
  ")
endif()
if("systemd" IN_LIST kemi_init)
  install(CODE "
    set(KEMI_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
    set(kemi_unit_dir \"${KEMI_SYSTEMD_UNIT_DIR}\")
    if(NOT IS_ABSOLUTE \"\${kemi_unit_dir}\")
      set(kemi_unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${kemi_unit_dir}\")
    endif()
    set(kemi_unit \"\${kemi_unit_dir}/kemi_wlan_daemon.service\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/../init/systemd/kemi_wlan_daemon.service.in\" \"\$ENV{DESTDIR}\${kemi_unit}\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${kemi_unit}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kemi_unit}\")
    # The drop-in for the wireless services, where systemd reads the drop-ins
    # of the units it extends.
    foreach(kemi_service hostapd wpa_supplicant)
      set(kemi_dropin \"\${kemi_unit_dir}/\${kemi_service}.service.d/kemi-wlan.conf\")
      configure_file(\"${CMAKE_CURRENT_LIST_DIR}/../init/hooks/hostapd-kemi.conf\" \"\$ENV{DESTDIR}\${kemi_dropin}\" COPYONLY)
      message(STATUS \"Installing: \$ENV{DESTDIR}\${kemi_dropin}\")
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kemi_dropin}\")
    endforeach()
  ")
endif()
