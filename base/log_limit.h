// SPDX-License-Identifier: MIT
// Limits the lines that refused and failed requests can print, counted for
// each kind and each sender apart, so that one user's flood never hides
// another's lines.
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
// now: at most LOG_LINES_PER_SECOND a second for each kind and sender. The
// first allowed line after a second with lines left out is preceded by one
// line that counts them.
bool logAllowed(LogKind kind, uid_t sender);
// Lines left out since the start, of every kind and sender.
unsigned long logLinesLeftOut();

}  // namespace kemi
