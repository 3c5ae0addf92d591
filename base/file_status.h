// SPDX-License-Identifier: MIT
// The C library calls under the few names the module needs: a path's status
// (following a final symbolic link or not) through fstatat, a send through
// sendto; the fewer functions the daemon imports, the smaller it is.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstddef>

namespace kemi {

inline bool pathStatus(const char* path, struct stat& file) { return fstatat(AT_FDCWD, path, &file, 0) == 0; }

inline bool linkStatus(const char* path, struct stat& file) {
  return fstatat(AT_FDCWD, path, &file, AT_SYMLINK_NOFOLLOW) == 0;
}

inline ssize_t socketSend(int fd, const void* data, std::size_t length, int flags) {
  return sendto(fd, data, length, flags, nullptr, 0);
}

}  // namespace kemi
