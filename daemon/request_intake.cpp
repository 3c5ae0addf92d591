// SPDX-License-Identifier: MIT
#include "daemon/request_intake.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/log_limit.h"
#include "base/unique_fd.h"

namespace kemi {

namespace {

constexpr const char* SELF = "kemiDaemonStart";
// A client writes its whole request right after connecting; a connection
// silent for longer is dropped like a failed read.
constexpr long long REQUEST_READ_TIMEOUT_MS = 1000;
// Without descriptors to accept with, the listening socket waits this long.
constexpr long long ACCEPT_PAUSE_MS = 100;

struct Pending {
  int fd;
  long long deadline;
  bool mayRead;  // just accepted, or readable in the last wait
};

// Oldest first: the order in which requests are taken.
Pending pending[INTAKE_MAX];
int pendingCount = 0;
long long acceptPausedUntil = 0;

void connectionClose(int fd) {
  UniqueFd client(fd);
  client.closeReported([](int clientfd, int error) {
    printf("%s; close() fail; clientfd= %d; errno= %d ('%s')\n", SELF, clientfd, error, strerror(error));
  });
}

void pendingRemove(int index) {
  std::memmove(&pending[index], &pending[index + 1], sizeof(Pending) * static_cast<std::size_t>(pendingCount - index - 1));
  pendingCount--;
}

// Whether a connection's request is there, without taking it.
bool requestThere(const Pending& p) {
  char byte;
  return recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != -1 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// Makes room: drops the oldest connection that has sent nothing. A connection
// whose request is there is never dropped; false when all have one.
bool silentOldestDrop() {
  for (int i = 0; i < pendingCount; ++i) {
    if (requestThere(pending[i])) continue;
    if (logAllowed(LogKind::intakeFull))
      printf("%s; %d connections wait for their request; the oldest silent one (clientfd= %d) dropped ==> cont...\n",
             SELF, INTAKE_MAX, pending[i].fd);
    connectionClose(pending[i].fd);
    pendingRemove(i);
    return true;
  }
  return false;
}

}  // namespace

void intakeListen(int listenfd) {
  const int on = 1;
  setsockopt(listenfd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
}

bool intakeAccept(int listenfd) {
  // One a pass: those behind it keep the socket readable for the next wait.
  // When every kept connection has its request there, they wait their turn.
  if (pendingCount == INTAKE_MAX && !silentOldestDrop()) return true;
  const int fd = accept4(listenfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    const bool descriptorsOut = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    if (descriptorsOut) acceptPausedUntil = monotonicMs() + ACCEPT_PAUSE_MS;
    return !descriptorsOut;
  }
  acceptPausedUntil = 0;
  pending[pendingCount++] = {fd, monotonicMs() + REQUEST_READ_TIMEOUT_MS, true};
  return true;
}

bool intakeListening() { return acceptPausedUntil == 0 || monotonicMs() >= acceptPausedUntil; }

int intakeWaitFill(struct pollfd* fds, int room) {
  const int count = pendingCount < room ? pendingCount : room;
  for (int i = 0; i < count; ++i) fds[i] = {pending[i].fd, POLLIN, 0};
  return count;
}

void intakeWaitTake(const struct pollfd* fds, int count) {
  for (int i = 0; i < count && i < pendingCount; ++i)
    if (fds[i].fd == pending[i].fd && fds[i].revents != 0) pending[i].mayRead = true;
}

int intakeTimeoutMs() {
  long long until = -1;
  if (pendingCount > 0) until = pending[0].deadline;
  if (acceptPausedUntil != 0 && (until < 0 || acceptPausedUntil < until)) until = acceptPausedUntil;
  if (until < 0) return -1;
  const long long left = until - monotonicMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

void intakeExpire() {
  const long long now = monotonicMs();
  if (acceptPausedUntil != 0 && now >= acceptPausedUntil) acceptPausedUntil = 0;
  while (pendingCount > 0 && pending[0].deadline <= now) {
    connectionClose(pending[0].fd);
    pendingRemove(0);
  }
}

bool intakeNext(char* buffer, std::size_t size, Request& request) {
  for (int i = 0; i < pendingCount; ++i) {
    if (!pending[i].mayRead) continue;
    // The one read of the request, with its writer's credentials.
    struct iovec data = {buffer, size};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
    struct msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t received = recvmsg(pending[i].fd, &message, 0);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pending[i].mayRead = false;
      continue;
    }
    request = {received, senderGet(pending[i].fd, message), pending[i].fd};
    pendingRemove(i);
    return true;
  }
  return false;
}

void requestClose(Request& request) {
  if (request.fd >= 0) connectionClose(request.fd);
  request.fd = -1;
}

}  // namespace kemi
