// SPDX-License-Identifier: MIT
// The daemon's answer to one request, on the client's reply socket.
#pragma once

#include <sys/types.h>

#include "help_objlist.h"

int kemi_wlan_command_ended_msg_send(const char* funcName, const char* pid, const char* ifname, const char* retVal,
                                     HelpObjList* obj, const char* buffer, const char* parsingMethod);

namespace kemi {

enum class ReplyOutcome { sent, overLimit, failed };

// Any user's reply socket (a root sender's request).
constexpr uid_t ANY_OWNER = static_cast<uid_t>(-1);

// The reply sender, telling a reply over HOSTAPD_TO_KEMI_MSG_LENGTH apart
// from the other failures. The reply reaches only a socket file (no link),
// and with an owner only one that user listens on. It never waits.
ReplyOutcome replySend(const char* funcName, const char* pid, const char* ifname, const char* retVal, HelpObjList* obj,
                       const char* buffer, const char* parsingMethod, uid_t owner);

// Makes the socket of the next reply ahead of it, while the daemon waits.
// The reply makes its own when this one could not be made.
void replySocketPrepare();
// Closes the socket made ahead; false when there was none.
bool replySocketRelease();
// Whether the next reply's socket is made.
bool replySocketReady();

}  // namespace kemi
