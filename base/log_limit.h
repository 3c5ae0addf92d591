// SPDX-License-Identifier: MIT
// Limits the lines that refused and failed requests can print.
#pragma once

namespace kemi {

// Kinds of line that any local process can cause at will.
enum class LogKind { readRange, fieldCaps, senderRefused, intakeFull, replyConnect, replyWrite, count };

// Whether a line of this kind may be printed now: at most LOG_LINES_PER_SECOND
// a second each. The first allowed line after a second with lines left out is
// preceded by one line that counts them.
bool logAllowed(LogKind kind);

}  // namespace kemi
