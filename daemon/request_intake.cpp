// SPDX-License-Identifier: MIT
#include "daemon/request_intake.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/log_limit.h"
#include "base/peer_credentials.h"
#include "base/unique_fd.h"
#include "common/daemon_figures.h"
#include "daemon/user_turns.h"

namespace kemi {

namespace {

constexpr const char* SELF = "kemiDaemonStart";
// Without descriptors to accept with, the listening socket waits until one
// of the intake's connections is closed, or this long (descriptors that
// others free).
constexpr long long ACCEPT_PAUSE_MS = 100;
// Connections accepted in one pass, so that a burst enters in a few passes.
constexpr int ACCEPT_BATCH = 16;
// Beside kept connections whose requests are all there, a pass takes this many.
constexpr int ACCEPT_BESIDE_KEPT = 2;
// Taking one at a time, the backlog is looked at for more every few passes,
// and after a pass that took long (others may have come meanwhile).
constexpr int BACKLOG_LOOK_EVERY = 8;
constexpr long long BACKLOG_LOOK_MS = 1;
constexpr uid_t UID_UNKNOWN = static_cast<uid_t>(-1);
// Requests read at their accept are held in at most this much memory in all;
// beyond it a request waits to be read in its turn, and its connection is
// asked for its user.
constexpr std::size_t HELD_BYTES_MAX = 64 * 1024;

// What the intake knows of a connection's request.
enum class Seen : unsigned char {
  notYet,  // just accepted: read it, or wait for it
  silent,  // nothing there at the last look
  ready,   // there at the last look: it stays until read
  held,    // read at its accept, which tells its writer: held until its turn
};

struct Pending {
  int fd;
  long long deadline;  // its accept's time and the bound: the earliest is silent longest
  uid_t uid;  // the connecting user, looked up when the accounting needs it
  bool uidKnown;
  Seen seen;
  bool watched;  // in the watch set of silent connections
  Turn turn;     // when its request is taken, among the users' in turn
  // Held: what its one read gave.
  ssize_t received;
  bool senderKnown;
  bool senderInGroup;
  char* text;
};

// In the order their requests are taken: by turn, and in the order they
// came within a turn (so within a user).
Pending pending[INTAKE_MAX + 1];
int pendingCount = 0;
std::size_t heldBytes = 0;
long long acceptPausedUntil = 0;
// The last batch stopped at its limit: more wait in the backlog.
bool backlogBusy = false;
// How many the last batch took in.
int backlogDepth = 0;
int acceptsAlone = 0;
long long backlogLookedMs = 0;
// Silent connections are watched here, so that however many there are, the
// wait looks at all of them for the cost of one descriptor (-1: they are
// waited on one by one).
int silentWatch = -1;
int watchedCount = 0;
// Where every request is read, and who answers one over a limit.
void (*refusalAnswer)(Request&) = nullptr;
char* readBuffer = nullptr;
std::size_t readBufferSize = 0;

constexpr const char* CAP_USER = "the cap of one user's connections";
constexpr const char* CAP_ALL = "the cap of all connections";
constexpr const char* CAP_OTHERS = "the cap of users other than root";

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
  // A descriptor is free again: a pause for want of one ends.
  acceptPausedUntil = 0;
  UniqueFd client(fd);
  client.closeReported([](int clientfd, int error) {
    printf("%s; close() fail; clientfd= %d; errno= %d ('%s')\n", SELF, clientfd, error, strerror(error));
  });
}

void heldRelease(Pending& p) {
  if (p.text != nullptr) heldBytes -= static_cast<std::size_t>(p.received);
  std::free(p.text);
  p.text = nullptr;
}

// Forgets a connection (its close takes it out of the watch set).
void pendingRemove(int index) {
  heldRelease(pending[index]);
  if (pending[index].watched) watchedCount--;
  std::memmove(&pending[index], &pending[index + 1], sizeof(Pending) * static_cast<std::size_t>(pendingCount - index - 1));
  pendingCount--;
}

// Keeps a connection, after every one whose turn is not later.
void pendingInsert(const Pending& added) {
  int at = pendingCount;
  while (at > 0 && pending[at - 1].turn > added.turn) --at;
  std::memmove(&pending[at + 1], &pending[at], sizeof(Pending) * static_cast<std::size_t>(pendingCount - at));
  pending[at] = added;
  pendingCount++;
}

uid_t uidOf(Pending& p) {
  if (!p.uidKnown) {
    struct ucred peer = {};
    p.uid = peerCredentialsGet(p.fd, peer) ? peer.uid : UID_UNKNOWN;
    p.uidKnown = true;
  }
  return p.uid;
}

// Whether a connection's request (or its end) is there, without taking it.
bool requestThere(int fd) {
  char byte;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != -1 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// The last look at a connection that is to go: its reading side is shut
// first, so that a request written from now on fails with an error its
// client sees; then whether one came before (once shut, a connection always
// reads as ended: only bytes there are a request).
bool lastLookFindsRequest(int fd) {
  shutdown(fd, SHUT_RD);
  char byte;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Whether a kept connection has sent its request, looking again unless it
// was there already.
bool requestSent(Pending& p) {
  if (p.seen >= Seen::ready) return true;
  if (requestThere(p.fd)) {
    p.seen = Seen::ready;
    return true;
  }
  silentSet(p);
  return false;
}

// The one read of a request, with its writer's credentials; false when
// nothing is there yet.
bool requestRead(int fd, char* buffer, std::size_t size, Request& request) {
  struct iovec data = {buffer, size};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  const ssize_t received = recvmsg(fd, &message, 0);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  request = {received, senderGet(fd, message), fd};
  return true;
}

// A connection's request in the read buffer, read now unless it is held
// (as its one read gave it); false when nothing is there yet.
bool requestTake(Pending& p, Request& request) {
  if (p.seen != Seen::held) return requestRead(p.fd, readBuffer, readBufferSize, request);
  request = {p.received, {p.uid, p.senderKnown, p.senderInGroup}, p.fd};
  if (p.text != nullptr) std::memcpy(readBuffer, p.text, static_cast<std::size_t>(p.received));
  heldRelease(p);
  return true;
}

// A request over a limit: taken when there and answered with the refusal
// reply. False when it cannot be.
bool refusalSend(Pending& p, uid_t uid, const char* cap) {
  Request request;
  if (!requestTake(p, request)) return false;
  if (logAllowed(LogKind::intakeFull, uid))
    printf("%s; request refused, %s reached; uid= %d ==> cont...\n", SELF, cap, static_cast<int>(uid));
  refusalAnswer(request);
  return true;
}

enum class ReadAhead { notRead, silent, held, answered };

// A connection just accepted: its request is read now when it is there,
// which tells its writer without asking, and held until its turn (while the
// held requests fit their memory). One that cannot be held for want of
// memory is answered with the refusal reply at once.
ReadAhead requestReadAhead(Pending& p) {
  if (heldBytes + readBufferSize > HELD_BYTES_MAX) return ReadAhead::notRead;
  Request request;
  if (!requestRead(p.fd, readBuffer, readBufferSize, request)) return ReadAhead::silent;
  const ssize_t length = request.received;
  if (length > 0) {
    p.text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
    if (p.text == nullptr) {
      refusalAnswer(request);
      return ReadAhead::answered;
    }
    std::memcpy(p.text, readBuffer, static_cast<std::size_t>(length));
    heldBytes += static_cast<std::size_t>(length);
  }
  p.seen = Seen::held;
  p.received = length;
  p.uid = request.sender.uid;
  p.uidKnown = true;
  p.senderKnown = request.sender.known;
  p.senderInGroup = request.sender.inCommandGroup;
  return ReadAhead::held;
}

// A kept connection gives way: a request that came until its last look is
// answered as one over a limit; only a connection with nothing there is
// closed silent.
void silentGiveWay(int index, const char* cap) {
  const int fd = pending[index].fd;
  const uid_t uid = uidOf(pending[index]);
  const bool answered = lastLookFindsRequest(fd) && refusalSend(pending[index], uid, cap);
  pendingRemove(index);
  if (answered) {
    daemonFigures.refusedLimit++;
    return;
  }
  if (logAllowed(LogKind::intakeFull, uid))
    printf("%s; oldest silent connection dropped, %s reached; uid= %d, clientfd= %d ==> cont...\n", SELF, cap,
           static_cast<int>(uid), fd);
  connectionClose(fd);
  daemonFigures.droppedSilent++;
}

// The oldest connection of uid that has sent nothing gives way; false when
// all of them have sent.
bool oldestSilentDrop(uid_t uid, const char* cap) {
  for (int i = 0; i < pendingCount; ++i) {
    if (uidOf(pending[i]) != uid || requestSent(pending[i])) continue;
    silentGiveWay(i, cap);
    return true;
  }
  return false;
}

// At a shared cap, among the users holding the most silent connections, the
// connection silent the longest gives way (uid order never decides); root's
// give way only to root. False when no silent connection may.
bool silentOfTheMostDrop(uid_t newcomer, const char* cap) {
  for (;;) {
    uid_t holders[INTAKE_MAX];
    int count = 0;
    auto mayGiveWay = [newcomer](Pending& p) { return p.seen < Seen::ready && (uidOf(p) != 0 || newcomer == 0); };
    for (int i = 0; i < pendingCount; ++i)
      if (mayGiveWay(pending[i])) holders[count++] = uidOf(pending[i]);
    const int most = uidsMostHeld(holders, count);
    if (most == 0) return false;
    int longest = -1;
    for (int i = 0; i < pendingCount; ++i)
      if (mayGiveWay(pending[i]) && uidsHeldBy(holders, count, uidOf(pending[i])) == most &&
          (longest < 0 || pending[i].deadline < pending[longest].deadline))
        longest = i;
    // It may have sent since: then the holdings are counted again.
    if (!requestSent(pending[longest])) {
      silentGiveWay(longest, cap);
      return true;
    }
  }
}

// At the cap of all connections, whether one may give way after a fresh look.
bool silentAny() {
  for (int i = 0; i < pendingCount; ++i)
    if (!requestSent(pending[i])) return true;
  return false;
}

// A newcomer over a limit: its request, when there, is read and answered
// with the refusal reply; a connection that has sent nothing is closed
// unread.
void excessAnswer(Pending& p, uid_t uid, const char* cap) {
  daemonFigures.refusedLimit++;
  const int fd = p.fd;
  if (refusalSend(p, uid, cap)) return;
  if (logAllowed(LogKind::intakeFull, uid))
    printf("%s; newest connection dropped, %s reached; uid= %d, clientfd= %d ==> cont...\n", SELF, cap,
           static_cast<int>(uid), fd);
  connectionClose(fd);
}

// What a user holds of the kept connections.
struct Holding {
  int own = 0;        // its connections
  int others = 0;     // connections of users other than root
  Turn lastTurn = 0;  // its latest turn, when it holds one
};

Holding holdingOf(uid_t uid) {
  Holding h;
  for (int i = 0; i < pendingCount; ++i) {
    const uid_t holder = uidOf(pending[i]);
    if (holder != 0) h.others++;
    if (holder != uid) continue;
    if (h.own++ == 0 || pending[i].turn > h.lastTurn) h.lastTurn = pending[i].turn;
  }
  return h;
}

// Accepts one connection and applies the limits; false when nothing was
// accepted (none waiting, no room, no descriptor).
bool acceptOne(int listenfd, bool& descriptorsOut) {
  // When every kept connection has its request there, the rest wait their
  // turn in the backlog.
  if (pendingCount >= INTAKE_MAX && !silentAny()) return false;
  const int fd = accept4(listenfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    descriptorsOut = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    if (descriptorsOut) acceptPausedUntil = monotonicMs() + ACCEPT_PAUSE_MS;
    return false;
  }
  acceptPausedUntil = 0;
  Pending added = {fd, monotonicMs() + INTAKE_REQUEST_READ_MS, UID_UNKNOWN, false, Seen::notYet, false, 0,
                   -1, false, false, nullptr};
  const ReadAhead ahead = requestReadAhead(added);
  if (ahead == ReadAhead::answered) return true;
  // Alone, a connection needs no look at its user.
  if (pendingCount == 0) {
    added.turn = turnAfterAll();
  } else {
    const uid_t uid = uidOf(added);
    const Holding h = holdingOf(uid);
    added.turn = turnNext(uid, h.own > 0, h.lastTurn);
    const char* over = nullptr;
    if (uid != 0 && h.own >= INTAKE_USER_MAX) {
      if (!oldestSilentDrop(uid, CAP_USER)) over = CAP_USER;
    } else if (pendingCount >= INTAKE_MAX) {
      if (!silentOfTheMostDrop(uid, CAP_ALL)) over = CAP_ALL;
    } else if (uid != 0 && h.others >= INTAKE_MAX - INTAKE_ROOT_ROOM) {
      if (!silentOfTheMostDrop(uid, CAP_OTHERS)) over = CAP_OTHERS;
    }
    if (over != nullptr) {
      excessAnswer(added, uid, over);
      return true;
    }
  }
  if (ahead == ReadAhead::silent) silentSet(added);
  pendingInsert(added);
  return true;
}

// Whether a connection waits in the listening socket's backlog.
bool backlogWaiting(int listenfd) {
  struct pollfd backlog = {listenfd, POLLIN, 0};
  return poll(&backlog, 1, 0) == 1;
}

}  // namespace

void intakeListen(int listenfd) {
  const int on = 1;
  setsockopt(listenfd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  silentWatch = epoll_create1(EPOLL_CLOEXEC);
}

bool intakeAccept(int listenfd, Accept how) {
  bool descriptorsOut = false;
  // Where others wait in the backlog, more than one is taken in, so that the
  // users' turns see them; alone, a client costs no look at an empty backlog
  // but every few passes.
  int most = 1;
  if (how == Accept::all) {
    most = 1 << 30;
  } else {
    const bool lookDue = ++acceptsAlone >= BACKLOG_LOOK_EVERY || monotonicMs() - backlogLookedMs >= BACKLOG_LOOK_MS;
    if (lookDue || (how == Accept::some && (pendingCount > 0 || backlogBusy)))
      most = ACCEPT_BATCH;
    else if (backlogBusy)
      most = ACCEPT_BESIDE_KEPT;
  }
  // Without a wait that saw it readable and without a look due, the backlog
  // is left to the next wait: an accept that finds nothing costs more than
  // the wait that finds it.
  if (how == Accept::one && most == 1) return true;
  // Otherwise a look comes before each accept but the one a wait saw coming
  // and as many as the last batch took, less one: a busy backlog stays about
  // as deep from batch to batch, and an accept that finds nothing costs the
  // looks of a few batches.
  const int blind = how == Accept::some && backlogDepth < 2 ? 1 : backlogDepth - 1;
  int accepted = 0;
  while (accepted < most && (accepted < blind || backlogWaiting(listenfd)) &&
         acceptOne(listenfd, descriptorsOut))
    ++accepted;
  if (most > 1) {
    acceptsAlone = 0;
    backlogLookedMs = monotonicMs();
    backlogBusy = accepted == most;
    backlogDepth = accepted;
  }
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
  for (int i = 0; i < pendingCount; ++i)
    if (pending[i].seen == Seen::silent && (until < 0 || pending[i].deadline < until)) until = pending[i].deadline;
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
  // A request that is there is never dropped, one that came until the last
  // look included.
  for (int i = 0; i < pendingCount;) {
    if (pending[i].deadline > now || requestSent(pending[i])) {
      ++i;
      continue;
    }
    if (lastLookFindsRequest(pending[i].fd)) {
      pending[i].seen = Seen::ready;
      ++i;
      continue;
    }
    connectionClose(pending[i].fd);
    pendingRemove(i);
    daemonFigures.droppedSilent++;
  }
}

int intakeCount() { return pendingCount; }

bool intakeNext(Request& request) {
  for (int i = 0; i < pendingCount; ++i) {
    if (pending[i].seen == Seen::silent) continue;
    if (!requestTake(pending[i], request)) {
      silentSet(pending[i]);
      continue;
    }
    turnTaken(pending[i].uidKnown ? pending[i].uid : request.sender.uid, pending[i].turn);
    pendingRemove(i);
    return true;
  }
  return false;
}

void intakeSet(char* buffer, std::size_t size, void (*refusal)(Request&)) {
  refusalAnswer = refusal;
  readBuffer = buffer;
  readBufferSize = size;
}

void requestClose(Request& request) {
  if (request.fd >= 0) connectionClose(request.fd);
  request.fd = -1;
}

}  // namespace kemi
