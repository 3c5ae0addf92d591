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

// The command socket file that the last request of this process went to, and
// the daemon that held the lock then: a wait for its reply notices a daemon
// replaced meanwhile as it notices one gone.
struct CommandSocketFile {
  bool known;
  dev_t device;
  ino_t inode;
  pid_t holder;  // 0: not known
};
const CommandSocketFile& lastRequestSocketFile();
// Whether another daemon took over since: another file stands at the path,
// or, with none there, another process holds the lock. A daemon that stops
// removes its file first and still answers what it took in.
bool commandSocketReplaced(const CommandSocketFile& file);

}  // namespace kemi
