// SPDX-License-Identifier: MIT
// Runs one vendor function, found by name, for one interface: the daemon's
// commands and a client without a daemon both dispatch here.
#pragma once

#include <cstdint>

#include "help_objlist.h"

int kemi_wlan_standard_function(const char* funcName, const char* ifname, HelpObjList* obj, char* buffer,
                                std::uint32_t code);
