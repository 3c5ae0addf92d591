// SPDX-License-Identifier: MIT
#include "channel/socket_paths.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/unique_fd.h"
#include "channel/message.h"

namespace {
constexpr int LISTEN_BACKLOG = 10;
}

int fdDaemonSet(const char* path, int* slot) {
  *slot = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*slot < 0) {
    printf("%s; create socket fail; socketName= '%s'; errno= %d ('%s')\n", "fdDaemonSet", path, errno,
           strerror(errno));
    return -1;
  }
  kemi::UniqueFd sock(*slot);

  sockaddr_un address;
  socklen_t length = 0;
  int bound = -1;
  if (!kemi::socketAddressBuild(path, address, length)) {
    errno = ENAMETOOLONG;
  } else {
    // Whatever file is at the path is replaced. Sockets remove their files when
    // they end, so it is removed only when it is there.
    bound = bind(sock.get(), reinterpret_cast<sockaddr*>(&address), length);
    if (bound != 0 && errno == EADDRINUSE) {
      unlink(path);
      bound = bind(sock.get(), reinterpret_cast<sockaddr*>(&address), length);
    }
  }
  if (bound != 0) {
    printf("%s; bind() fail; errno= %d ('%s')\n", "fdDaemonSet", errno, strerror(errno));
  } else if (chmod(path, 0666) != 0) {
    printf("%s; FAIL to chmod '%s' to 0666\n", "fdDaemonSet", path);
  } else if (listen(sock.get(), LISTEN_BACKLOG) != 0) {
    printf("%s; listen fail\n", "fdDaemonSet");
  } else {
    sock.release();
    return 0;
  }
  sock.closeReported(
      [](int, int error) { printf("%s; close() fail; errno= %d ('%s')\n", "fdDaemonSet", error, strerror(error)); });
  *slot = -1;
  return -1;
}
