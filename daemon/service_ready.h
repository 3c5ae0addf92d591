// SPDX-License-Identifier: MIT
// Readiness for a service manager: one "READY=1" datagram to $NOTIFY_SOCKET
// (systemd's Type=notify), written by hand, once the daemon serves commands.
#pragma once

namespace kemi {

// Sends it when the variable is set, and unsets the variable, so that what
// a command starts never sends one of its own.
void serviceReadyTell();

}  // namespace kemi
