// SPDX-License-Identifier: MIT
#include "common/radio_table.h"

#include <cstring>

// Holds the radio rows and the command descriptor for the process, all starting unconnected and
// down, and finds a row by name.
RadioInterfaceRow radioInterface[RADIO_COUNT] = {
    {"wlan0", "NONE", "NONE", nullptr, -1, 0}, {"wlan1", "NONE", "NONE", nullptr, -1, 0},
    {"wlan2", "NONE", "NONE", nullptr, -1, 0}, {"wlan3", "NONE", "NONE", nullptr, -1, 0},
    {"wlan4", "NONE", "NONE", nullptr, -1, 0}, {"wlan5", "NONE", "NONE", nullptr, -1, 0},
};

int fd_daemon_command = -1;

int interfaceIndexGet(const char* ifname) {
  if (ifname == nullptr) return -1;
  // Five characters decide: "wlan1.2" gives row 1, while "wlan" gives -1.
  for (int i = 0; i < RADIO_COUNT; ++i)
    if (std::strncmp(ifname, radioInterface[i].ifname, 5) == 0) return i;
  return -1;
}
