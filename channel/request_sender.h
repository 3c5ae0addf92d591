// SPDX-License-Identifier: MIT
// The client's request to the daemon.
#pragma once

#include <cstdint>

#include "help_objlist.h"

namespace kemi {

// Daemon mode of kemi_wlan_function_perform, with the connect and the write
// bounded by timeoutMs (negative: no bound).
int requestSend(const char* funcName, const char* pid, const char* ifname, HelpObjList* obj, std::uint32_t code,
                std::uint8_t interfaceUpRequired, int timeoutMs);

}  // namespace kemi
