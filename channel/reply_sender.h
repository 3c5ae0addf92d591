// SPDX-License-Identifier: MIT
// The daemon's answer to one request, on the client's reply socket.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "help_objlist.h"

int kemi_wlan_command_ended_msg_send(const char* funcName, const char* pid, const char* ifname, const char* retVal,
                                     HelpObjList* obj, const char* buffer, const char* parsingMethod);

namespace kemi {

enum class ReplyOutcome { sent, overLimit, failed };

// Any user's reply socket.
constexpr uid_t ANY_OWNER = static_cast<uid_t>(-1);

// Where a reply may go, as the request's check found it: the reply socket
// file itself (opened without following a link, -1 when it could not be)
// and the user that owned it then.
struct ReplyTarget {
  // Given up for the reply's own socket when descriptors run out.
  mutable int file = -1;
  uid_t owner = ANY_OWNER;
  ReplyTarget() = default;
  ReplyTarget(const ReplyTarget&) = delete;
  ReplyTarget& operator=(const ReplyTarget&) = delete;
  ~ReplyTarget() {
    if (file >= 0) close(file);
  }
};

// The reply sender, telling a reply over HOSTAPD_TO_KEMI_MSG_LENGTH apart
// from the other failures. The reply reaches only a socket file (no link);
// with a target's file, only that very file, and with an owner, only a
// listener of that user. It never waits.
ReplyOutcome replySend(const char* funcName, const char* pid, const char* ifname, const char* retVal, HelpObjList* obj,
                       const char* buffer, const char* parsingMethod, const ReplyTarget& target);

// The reply sockets' directory, opened once at start: a reply socket file is
// examined relative to it (no walk of the whole path), and it tells whether
// a user other than this process's may change its entries (as it was at the
// start: only this process's user or root can open it to others).
void replyDirectoryOpen();
bool replyDirectoryShared();
// lstat of a reply socket path, relative to the directory when it is open.
bool replyFileStat(const char* path, struct stat& file);

// Makes the socket of the next reply ahead of it, while the daemon waits.
// The reply makes its own when this one could not be made.
void replySocketPrepare();
// Closes the socket made ahead; false when there was none.
bool replySocketRelease();
// Whether the next reply's socket is made.
bool replySocketReady();

}  // namespace kemi
