// SPDX-License-Identifier: MIT
#include "daemon/service_ready.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log_text.h"
#include "base/unique_fd.h"

namespace kemi {

void serviceReadyTell() {
  const char* path = getenv("NOTIFY_SOCKET");
  if (path == nullptr) return;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  // "@name" is an abstract name; anything else must be a whole absolute path.
  if ((path[0] == '/' || path[0] == '@') && length < sizeof(address.sun_path)) {
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@') address.sun_path[0] = '\0';
    UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    static const char READY[] = "READY=1";
    // Never held by a full queue: the daemon serves whether or not it is heard.
    if (!sock.valid() || sendto(sock.get(), READY, sizeof(READY) - 1, MSG_NOSIGNAL | MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&address),
                                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length)) < 0)
      printf("%s; cannot send READY=1; NOTIFY_SOCKET= '%s'; errno= %d ('%s') ==> cont...\n", "main",
             LogText(path).c_str(), errno, strerror(errno));
  }
  unsetenv("NOTIFY_SOCKET");
}

}  // namespace kemi
