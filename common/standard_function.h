// SPDX-License-Identifier: MIT
// Runs one vendor function, found by name, for one interface.
#pragma once

#include <cstdint>

#include "help_objlist.h"

int kemi_wlan_standard_function(const char* funcName, const char* ifname, HelpObjList* obj, char* buffer,
                                std::uint32_t code);
