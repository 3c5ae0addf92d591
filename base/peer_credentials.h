// SPDX-License-Identifier: MIT
// The credentials of a local socket's peer, as the kernel recorded them.
#pragma once

#include <sys/socket.h>

namespace kemi {

inline bool peerCredentialsGet(int fd, struct ucred& credentials) {
  socklen_t length = sizeof(credentials);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
}

}  // namespace kemi
