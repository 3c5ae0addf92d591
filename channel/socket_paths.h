// SPDX-License-Identifier: MIT
// Listening sockets of the command channel.
#pragma once

// A listening local stream socket at path (mode 0666, backlog 10), any file
// there removed first. 0 with the descriptor in *slot, or -1 with -1 there.
int fdDaemonSet(const char* path, int* slot);
