// SPDX-License-Identifier: MIT
// The public functions' bound on a whole call through the daemon.
#pragma once

namespace kemi {

constexpr int PUBLIC_REPLY_TIMEOUT_MS = 30 * 1000;
// Tests shorten the bound with KEMI_WLAN_REPLY_TIMEOUT_MS in the environment;
// it is never lengthened, and anything but a shorter positive number keeps it.
int publicReplyTimeoutMs();

}  // namespace kemi
