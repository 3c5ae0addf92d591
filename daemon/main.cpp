// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstring>

#include "daemon/startup.h"

namespace {

// Answers --help and --version itself and leaves every other command line to kemiDaemonMain, whose
// result becomes the exit status. The text states paths, signals and exit codes that callers may
// depend on, so it has to change along with them.
constexpr const char* USAGE =
    "usage: kemi_wlan_daemon [1]\n"
    "\n"
    "Runs WLAN functions for other processes over /var/run/kemi_command_socket and\n"
    "keeps wlan0..wlan5 attached to hostapd and wpa_supplicant. Runs in the\n"
    "foreground; diagnostics go to standard output.\n"
    "\n"
    "  1          after a crash: connect every radio it can and mark it up first\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Signals: SIGUSR1 hostapd or wpa_supplicant came up (connect the radios),\n"
    "SIGUSR2 one went down (reset the radios whose control socket is gone),\n"
    "SIGTERM or SIGINT stop cleanly between commands.\n"
    "Lock: /var/run/kemi_wlan_daemon.lock (one daemon at a time); its pid in\n"
    "/var/run/kemi_wlan_daemon.pid, removed when it stops cleanly.\n"
    "Exit status: 0 stopped by SIGTERM/SIGINT, or it could not start (another\n"
    "daemon runs, the lock or the command socket cannot be made); 1 out of memory\n"
    "for its object.\n";

}  // namespace

int main(int argc, char** argv) {
  // Both options count only as the sole argument. They are handled before any daemon start, so
  // they also work while a daemon is running.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    printf("%s", USAGE);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    printf("kemi_wlan_daemon %s\n", KEMI_VERSION);
    return 0;
  }
  // The recovery argument "1" is passed on unchecked here, as are unknown arguments.
  return kemiDaemonMain(argc, argv);
}
