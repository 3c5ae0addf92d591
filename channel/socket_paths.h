// SPDX-License-Identifier: MIT
// Listening sockets of the command channel.
#pragma once

#include <sys/types.h>

// A listening local stream socket at path (mode 0666, backlog 10), any file
// there removed first. 0 with the descriptor in *slot, or -1 with -1 there.
int fdDaemonSet(const char* path, int* slot);

namespace kemi {

// Whether a file at the path may be replaced: always, or only when no live
// listener is behind it.
enum class Replace { always, staleOnly };

// fdDaemonSet with the socket file's mode and the rule for a file already at
// the path; -2 (and -1 in *slot) when a live listener, or another user's
// socket, holds it.
int listeningSocketMake(const char* path, int* slot, mode_t mode, Replace replace);

}  // namespace kemi
