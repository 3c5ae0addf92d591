// SPDX-License-Identifier: MIT
// The client's request to the daemon.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "help_objlist.h"

namespace kemi {

// Daemon mode of kemi_wlan_function_perform, with the connect and the write
// bounded by timeoutMs (negative: no bound).
int requestSend(const char* funcName, const char* pid, const char* ifname, HelpObjList* obj, std::uint32_t code,
                std::uint8_t interfaceUpRequired, int timeoutMs);

// The command socket file that the last request of this process went to: a
// wait for its reply notices a daemon replaced meanwhile (a new daemon binds
// a new socket file) as it notices one gone.
struct CommandSocketFile {
  bool known;
  dev_t device;
  ino_t inode;
};
const CommandSocketFile& lastRequestSocketFile();
// Whether the file at the command socket's path is still that one.
bool commandSocketFileSame(const CommandSocketFile& file);

}  // namespace kemi
