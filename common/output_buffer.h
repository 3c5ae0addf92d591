// SPDX-License-Identifier: MIT
// The output buffer a vendor function fills, by the output-get code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kemi_wlan_channel.h"

namespace kemi {

constexpr std::size_t SHORT_OUTPUT_BUFFER_SIZE = 128;

// Size of the output buffer a code needs (0 for none).
constexpr std::size_t outputBufferSize(std::uint32_t code) {
  if (code == BUFFER_OBJECT_OUTPUT_GET_FUNC) return HOSTAPD_TO_KEMI_MSG_LENGTH;
  if (code == BUF_SHORT_OBJECT_OUTPUT_GET_FUNC) return SHORT_OUTPUT_BUFFER_SIZE;
  return 0;
}

}  // namespace kemi
