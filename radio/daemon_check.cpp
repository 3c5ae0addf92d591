// SPDX-License-Identifier: MIT
// Is kemi_wlan_daemon running? Its instance lock says so, whatever the
// number of processes, the daemon's name or its pid namespace.
#include "common/instance_lock.h"
#include "kemi_wlan_radio.h"

extern "C" int is_kemi_wlan_daemon_process_exist(void) { return kemi::instanceLockHeld() ? 1 : 0; }
