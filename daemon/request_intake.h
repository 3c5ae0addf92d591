// SPDX-License-Identifier: MIT
// Connections to the command socket that wait for their request. Every
// connection is accepted at once and kept, non-blocking, until its request
// can be read or its bound has passed, so no client can hold the loop, and
// requests are taken from the users in turn. A request already there at the
// accept is read then (its credentials tell its user) and held until its
// turn. The limits are by user: no user
// but root keeps more than INTAKE_USER_MAX connections, users other than root
// together leave INTAKE_ROOT_ROOM of INTAKE_MAX to root, and at a cap the
// user holding the most silent ones gives way (root's only to root). Where a
// limit gives way, a request already there is answered with the refusal
// reply; only a connection that has sent nothing is closed unread.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

#include "daemon/sender_check.h"

namespace kemi {

// Connections kept at most; per user other than root; left to root.
constexpr int INTAKE_MAX = 512;
constexpr int INTAKE_USER_MAX = 32;
constexpr int INTAKE_ROOT_ROOM = 32;
// A client writes its whole request right after connecting; a connection
// silent for longer is dropped like a failed read.
constexpr long long INTAKE_REQUEST_READ_MS = 1000;

// Makes the listening socket pass the credentials of each request's writer.
void intakeListen(int listenfd);
// How many waiting connections to accept: one; one alone, or a few beside
// others (a burst enters in a few passes); all of them (a stop).
enum class Accept { one, some, all };
// Accepts connections waiting on the listening socket. When accepting fails
// for lack of descriptors, the socket is left alone for a short while and the
// result is false.
bool intakeAccept(int listenfd, Accept how);
// Whether the loop should watch the listening socket now.
bool intakeListening();
// Adds the kept connections not known to have their request to the wait;
// their number.
int intakeWaitFill(struct pollfd* fds, int room);
// Takes the wait's answers for the connections added by intakeWaitFill.
void intakeWaitTake(const struct pollfd* fds, int count);
// A kept connection may have its request there: the wait must not block.
bool intakeReady();
// Connections are kept, and none is known to be silent: none needs a wait
// to be looked at.
bool intakeAllSent();
// Milliseconds until the next bound passes (-1: none).
int intakeTimeoutMs();
// Drops the connections whose bound has passed (or, with until, that are
// still silent then), as failed reads.
void intakeExpire(long long until = 0);
// Connections kept.
int intakeCount();

// The request read from a connection: received is the read's result (-1: the
// read failed). The connection stays open until requestClose.
struct Request {
  ssize_t received = -1;
  Sender sender;
  int fd = -1;
};
// The buffer of size every request is read into, once (before the first
// accept), and who answers a request over a limit with the refusal reply
// (and closes it).
void intakeSet(char* buffer, std::size_t size, void (*refusal)(Request&));
// The next request in turn, in that buffer: the users with a request there
// take turns, each user's in the order its connections came. False when none
// is ready.
bool intakeNext(Request& request);
// Closes the request's connection, once.
void requestClose(Request& request);

}  // namespace kemi
