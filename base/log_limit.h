// SPDX-License-Identifier: MIT
// Limits the lines that refused and failed requests can print, counted for
// each kind and each sender apart, so that one user's flood never hides
// another's lines, and for all of them together, so that no number of
// senders makes the log grow without bound.
#pragma once

#include <sys/types.h>

namespace kemi {

// Kinds of line that a local process can cause at will.
enum class LogKind {
  readRange,
  fieldCaps,
  senderRefused,
  intakeFull,
  replyConnect,
  replyWrite,
  replyRefused,
  radioConnect,
  count
};

// Whether a line of this kind, caused by sender's request, may be printed
// now: at most LOG_LINES_PER_SECOND a second for each kind and sender, and
// LOG_TOTAL_LINES_PER_SECOND for all together. A sender's next window starts
// with one line that counts what its last one left out, and the total's next
// second with one line that counts what it alone left out; those lines count
// in the total too.
bool logAllowed(LogKind kind, uid_t sender);
// Lines left out since the start, of every kind and sender.
unsigned long logLinesLeftOut();

}  // namespace kemi
