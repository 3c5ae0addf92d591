// SPDX-License-Identifier: MIT
// The command loop's wait: the wake-up pipe, the command socket, the
// connections that wait for their request and the connected radios, and what
// the wait found ready. Only open descriptors are watched, so any descriptor
// limit the daemon can listen at holds the wait.
#pragma once

#include <poll.h>

namespace kemi {

struct Readiness {
  bool wake = false;     // a signal arrived
  bool command = false;  // connections wait on the command socket
  struct pollfd* radios = nullptr;
  int radioCount = 0;
};

// One wait on the listening socket (when listening), the kept connections
// and, withRadios, the radios; it does not block while a kept connection may
// have its request there. False when it failed: a failure is reported once a
// run of them and followed by a pause, never a busy loop.
bool waitOnce(int listenfd, bool listening, bool withRadios, Readiness& ready);
// Whether a radio's event is waiting.
bool radioEventsWaiting(const Readiness& ready);
// Hands each radio whose event is waiting to the vendor's report handler.
void radioEventsServe(const Readiness& ready);

}  // namespace kemi
