// SPDX-License-Identifier: MIT
// The radio table (each radio's mode, control path, control connections and
// up flag) and the command socket's descriptor: kept by the daemon, read by
// the radio functions and the client half in whichever process they run.
#pragma once

#include <cstdint>

struct wpa_ctrl;

struct RadioInterfaceRow {
  const char* ifname;
  char operationMode[8];
  char ctrlPath[32];
  struct wpa_ctrl* wpaSocket;
  std::int32_t fd;
  std::uint8_t isInterfaceUp;
};

constexpr int RADIO_COUNT = 6;

extern RadioInterfaceRow radioInterface[RADIO_COUNT];
extern int fd_daemon_command;

// Row of the first radio whose name equals the first five characters of
// ifname; -1 when none does.
int interfaceIndexGet(const char* ifname);
