// SPDX-License-Identifier: MIT
// Connections to the command socket that wait for their request. Every
// connection is accepted at once and kept, non-blocking, until its request
// can be read or its bound has passed, so no client can hold the loop.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

#include "daemon/sender_check.h"

namespace kemi {

// Connections kept at most; when full, the oldest is dropped.
constexpr int INTAKE_MAX = 64;

// Makes the listening socket pass the credentials of each request's writer.
void intakeListen(int listenfd);
// Accepts a connection waiting on the listening socket. When accepting
// fails for lack of descriptors, the socket is left alone for a short while
// and the result is false.
bool intakeAccept(int listenfd);
// Whether the loop should watch the listening socket now.
bool intakeListening();
// Adds the kept connections to the wait; their number.
int intakeWaitFill(struct pollfd* fds, int room);
// Takes the wait's answers for the connections added by intakeWaitFill.
void intakeWaitTake(const struct pollfd* fds, int count);
// Milliseconds until the next bound passes (-1: none).
int intakeTimeoutMs();
// Drops the connections whose bound has passed, as failed reads.
void intakeExpire();

// The request read from a connection: received is the read's result (-1: the
// read failed). The connection stays open until requestClose.
struct Request {
  ssize_t received = -1;
  Sender sender;
  int fd = -1;
};
// Reads the oldest connection whose request is there, once, into buffer.
// False when none is ready.
bool intakeNext(char* buffer, std::size_t size, Request& request);
// Closes the request's connection, once.
void requestClose(Request& request);

}  // namespace kemi
