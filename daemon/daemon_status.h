// SPDX-License-Identifier: MIT
// The daemon's status as text: one NAME=VALUE line a figure (the names are
// the README's and the public header's), answered to kemi_wlan_daemon_status.
#pragma once

#include <cstddef>

namespace kemi {

// Writes the status into text (size bytes, always terminated); its length.
std::size_t statusTextBuild(char* text, std::size_t size);

}  // namespace kemi
