// SPDX-License-Identifier: MIT
#include "daemon/request_intake.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/log_limit.h"
#include "base/peer_credentials.h"
#include "base/unique_fd.h"

namespace kemi {

namespace {

constexpr const char* SELF = "kemiDaemonStart";
// A client writes its whole request right after connecting; a connection
// silent for longer is dropped like a failed read.
constexpr long long REQUEST_READ_TIMEOUT_MS = 1000;
// Without descriptors to accept with, the listening socket waits this long.
constexpr long long ACCEPT_PAUSE_MS = 100;
// Connections accepted in one pass, so that a burst enters in a few passes.
constexpr int ACCEPT_BATCH = 16;
constexpr uid_t UID_UNKNOWN = static_cast<uid_t>(-1);

// What the intake knows of a connection's request.
enum class Seen : unsigned char {
  notYet,  // just accepted: read it, or wait for it
  silent,  // nothing there at the last look
  ready,   // there at the last look: it stays until read
};

struct Pending {
  int fd;
  long long deadline;
  uid_t uid;  // the connecting user, looked up when a limit needs it
  bool uidKnown;
  Seen seen;
  bool watched;  // in the watch set of silent connections
};

// Oldest first: the order in which requests are taken.
Pending pending[INTAKE_MAX + 1];
int pendingCount = 0;
long long acceptPausedUntil = 0;
// Silent connections are watched here, so that however many there are, the
// wait looks at all of them for the cost of one descriptor (-1: they are
// waited on one by one).
int silentWatch = -1;
int watchedCount = 0;

// A connection found silent: from now on the watch set looks at it, and
// tells once when its request has come (one shot: a ready connection is not
// reported again while it waits its turn).
void silentSet(Pending& p) {
  p.seen = Seen::silent;
  if (silentWatch < 0) return;
  struct epoll_event event = {};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.fd = p.fd;
  if (epoll_ctl(silentWatch, p.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, p.fd, &event) == 0 && !p.watched) {
    p.watched = true;
    watchedCount++;
  }
}

void connectionClose(int fd) {
  UniqueFd client(fd);
  client.closeReported([](int clientfd, int error) {
    printf("%s; close() fail; clientfd= %d; errno= %d ('%s')\n", SELF, clientfd, error, strerror(error));
  });
}

// Forgets a connection (its close takes it out of the watch set).
void pendingRemove(int index) {
  if (pending[index].watched) watchedCount--;
  std::memmove(&pending[index], &pending[index + 1], sizeof(Pending) * static_cast<std::size_t>(pendingCount - index - 1));
  pendingCount--;
}

uid_t uidOf(Pending& p) {
  if (!p.uidKnown) {
    struct ucred peer = {};
    p.uid = peerCredentialsGet(p.fd, peer) ? peer.uid : UID_UNKNOWN;
    p.uidKnown = true;
  }
  return p.uid;
}

// Whether a connection has sent its request, looking again unless it was
// there already.
bool requestSent(Pending& p) {
  if (p.seen == Seen::ready) return true;
  char byte;
  const bool there = recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != -1 || (errno != EAGAIN && errno != EWOULDBLOCK);
  if (there)
    p.seen = Seen::ready;
  else
    silentSet(p);
  return there;
}

// Connections of uid not known to have sent their request, the newest
// (at pendingCount) left out.
int unsentCount(uid_t uid) {
  int count = 0;
  for (int i = 0; i < pendingCount; ++i)
    if (pending[i].seen != Seen::ready && uidOf(pending[i]) == uid) count++;
  return count;
}

// Drops the oldest connection of uid that has sent nothing; false when all
// of them have.
bool oldestSilentDrop(uid_t uid, const char* cap) {
  for (int i = 0; i < pendingCount; ++i) {
    if (uidOf(pending[i]) != uid || requestSent(pending[i])) continue;
    if (logAllowed(LogKind::intakeFull, uid))
      printf("%s; oldest silent connection dropped, %s reached; uid= %d, clientfd= %d ==> cont...\n", SELF, cap,
             static_cast<int>(uid), pending[i].fd);
    connectionClose(pending[i].fd);
    pendingRemove(i);
    return true;
  }
  return false;
}

// At the total cap, the user holding the most silent connections gives way;
// root only to root. False when nobody can: the newest one then goes.
bool silentOfTheMostDrop(uid_t newcomer) {
  // Users counted in one sweep; past USERS_COUNTED of them the rest count as one.
  constexpr int USERS_COUNTED = 64;
  struct Holder {
    uid_t uid;
    int count;
  } holders[USERS_COUNTED];
  int users = 0;
  uid_t most = UID_UNKNOWN;
  int mostCount = 0;
  for (int i = 0; i < pendingCount; ++i) {
    if (pending[i].seen == Seen::ready) continue;
    const uid_t uid = uidOf(pending[i]);
    if (uid == 0 && newcomer != 0) continue;
    int h = 0;
    while (h < users && holders[h].uid != uid) ++h;
    if (h == users) {
      if (users == USERS_COUNTED) h = USERS_COUNTED - 1;
      else holders[users++] = {uid, 0};
    }
    if (++holders[h].count > mostCount) {
      most = holders[h].uid;
      mostCount = holders[h].count;
    }
  }
  return mostCount > 0 && oldestSilentDrop(most, "the cap of all connections");
}

bool anyUnsent() {
  for (int i = 0; i < pendingCount; ++i)
    if (pending[i].seen != Seen::ready) return true;
  return false;
}

// Accepts one connection and applies the limits; false when nothing was
// accepted (none waiting, no room, no descriptor).
bool acceptOne(int listenfd, bool& descriptorsOut) {
  // When every kept connection has its request there, the rest wait their turn.
  if (pendingCount == INTAKE_MAX && !anyUnsent()) return false;
  const int fd = accept4(listenfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    descriptorsOut = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    if (descriptorsOut) acceptPausedUntil = monotonicMs() + ACCEPT_PAUSE_MS;
    return false;
  }
  acceptPausedUntil = 0;
  Pending& added = pending[pendingCount];
  added = {fd, monotonicMs() + REQUEST_READ_TIMEOUT_MS, UID_UNKNOWN, false, Seen::notYet, false};
  // Fewer connections than a user may keep need no look at their users.
  if (pendingCount >= INTAKE_USER_MAX) {
    const uid_t uid = uidOf(added);
    Pending newest = added;
    if (uid != 0 && unsentCount(uid) >= INTAKE_USER_MAX) oldestSilentDrop(uid, "the cap of one user's connections");
    if (pendingCount == INTAKE_MAX && !silentOfTheMostDrop(uid)) {
      if (logAllowed(LogKind::intakeFull, uid))
        printf("%s; newest connection dropped, the cap of all connections reached; uid= %d, clientfd= %d ==> "
               "cont...\n",
               SELF, static_cast<int>(uid), fd);
      connectionClose(fd);
      return true;
    }
    pending[pendingCount] = newest;
  }
  pendingCount++;
  return true;
}

}  // namespace

void intakeListen(int listenfd) {
  const int on = 1;
  setsockopt(listenfd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  silentWatch = epoll_create1(EPOLL_CLOEXEC);
}

bool intakeAccept(int listenfd, Accept how) {
  bool descriptorsOut = false;
  const int most = how == Accept::all ? INTAKE_MAX + 1 : how == Accept::some && pendingCount > 0 ? ACCEPT_BATCH : 1;
  for (int accepted = 0; accepted < most || how == Accept::all; ++accepted)
    if (!acceptOne(listenfd, descriptorsOut)) break;
  return !descriptorsOut;
}

bool intakeListening() { return acceptPausedUntil == 0 || monotonicMs() >= acceptPausedUntil; }

// Whether the wait looks at a kept connection itself; silent ones the watch
// set looks at.
bool waitedOn(const Pending& p) { return p.seen == Seen::notYet || (p.seen == Seen::silent && !p.watched); }

int intakeWaitFill(struct pollfd* fds, int room) {
  int count = 0;
  if (watchedCount > 0 && room > 0) fds[count++] = {silentWatch, POLLIN, 0};
  for (int i = 0; i < pendingCount && count < room; ++i)
    if (waitedOn(pending[i])) fds[count++] = {pending[i].fd, POLLIN, 0};
  return count;
}

void intakeWaitTake(const struct pollfd* fds, int count) {
  int taken = 0;
  if (count > 0 && fds[0].fd == silentWatch && watchedCount > 0) {
    taken = 1;
    if (fds[0].revents != 0) {
      // The silent connections whose request has come since.
      struct epoll_event events[64];
      const int ready = epoll_wait(silentWatch, events, 64, 0);
      for (int e = 0; e < ready; ++e)
        for (int i = 0; i < pendingCount; ++i)
          if (pending[i].fd == events[e].data.fd) pending[i].seen = Seen::ready;
    }
  }
  for (int i = 0; i < pendingCount && taken < count; ++i) {
    if (!waitedOn(pending[i]) || fds[taken].fd != pending[i].fd) continue;
    if (fds[taken].revents != 0)
      pending[i].seen = Seen::ready;
    else
      silentSet(pending[i]);
    taken++;
  }
}

bool intakeReady() {
  for (int i = 0; i < pendingCount; ++i)
    if (pending[i].seen != Seen::silent) return true;
  return false;
}

bool intakeAllSent() {
  for (int i = 0; i < pendingCount; ++i)
    if (pending[i].seen == Seen::silent) return false;
  return pendingCount > 0;
}

int intakeTimeoutMs() {
  long long until = -1;
  for (int i = 0; i < pendingCount && until < 0; ++i)
    if (pending[i].seen == Seen::silent) until = pending[i].deadline;
  if (acceptPausedUntil != 0 && (until < 0 || acceptPausedUntil < until)) until = acceptPausedUntil;
  if (until < 0) return -1;
  const long long left = until - monotonicMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

void intakeExpire(long long until) {
  const long long now = monotonicMs();
  if (acceptPausedUntil != 0 && now >= acceptPausedUntil) acceptPausedUntil = 0;
  if (until != 0)
    for (int i = 0; i < pendingCount; ++i)
      if (pending[i].deadline > until) pending[i].deadline = until;
  // Deadlines grow with the order; a request that is there is never dropped.
  for (int i = 0; i < pendingCount && pending[i].deadline <= now;) {
    if (requestSent(pending[i])) {
      ++i;
      continue;
    }
    connectionClose(pending[i].fd);
    pendingRemove(i);
  }
}

int intakeCount() { return pendingCount; }

bool intakeNext(char* buffer, std::size_t size, Request& request) {
  for (int i = 0; i < pendingCount; ++i) {
    if (pending[i].seen == Seen::silent) continue;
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
      silentSet(pending[i]);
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
