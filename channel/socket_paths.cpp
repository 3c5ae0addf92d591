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

namespace kemi {

namespace {

// Whether a process's socket is bound behind the socket file at path (or it
// is another user's, which this one cannot tell). A probe of another type
// finds the bound socket without leaving a connection in its queue.
bool listenerLive(const sockaddr_un& address, socklen_t length) {
  UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return true;
  if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
  return errno != ECONNREFUSED && errno != ENOENT;
}

}  // namespace

int listeningSocketMake(const char* path, int* slot, mode_t mode, Replace replace) {
  *slot = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*slot < 0) {
    printf("%s; create socket fail; socketName= '%s'; errno= %d ('%s')\n", "fdDaemonSet", path, errno,
           strerror(errno));
    return -1;
  }
  UniqueFd sock(*slot);

  sockaddr_un address;
  socklen_t length = 0;
  int bound = -1;
  if (!socketAddressBuild(path, address, length)) {
    errno = ENAMETOOLONG;
  } else {
    // Whatever file is at the path is replaced. Sockets remove their files when
    // they end, so it is removed only when it is there.
    bound = bind(sock.get(), reinterpret_cast<sockaddr*>(&address), length);
    if (bound != 0 && errno == EADDRINUSE) {
      if (replace == Replace::staleOnly && listenerLive(address, length)) {
        *slot = -1;
        return -2;
      }
      unlink(path);
      bound = bind(sock.get(), reinterpret_cast<sockaddr*>(&address), length);
    }
  }
  // The mode is set before the socket listens: no one connects meanwhile.
  if (bound != 0) {
    printf("%s; bind() fail; errno= %d ('%s')\n", "fdDaemonSet", errno, strerror(errno));
  } else if (chmod(path, mode) != 0) {
    printf("%s; FAIL to chmod '%s' to %04o\n", "fdDaemonSet", path, static_cast<unsigned>(mode));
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

}  // namespace kemi

int fdDaemonSet(const char* path, int* slot) {
  return kemi::listeningSocketMake(path, slot, 0666, kemi::Replace::always);
}
