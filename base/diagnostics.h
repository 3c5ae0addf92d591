// SPDX-License-Identifier: MIT
// The fatal line shared by every subsystem.
#pragma once

namespace kemi {

// Prints "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, line)".
void fatalReport(int line);

}  // namespace kemi
