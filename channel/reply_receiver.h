// SPDX-License-Identifier: MIT
// The client's reply socket and its wait for the daemon's answer.
#pragma once

#include "help_objlist.h"

// The process's listening reply socket, or -1.
extern int fd_daemon_command_ended;

// The wait of kemi_wlan_command_ended_socket_wait, bounded by timeoutMs
// (negative: no limit): the reply's result (a vendor's parse may give any
// number). On expiry the reply socket is closed and -1 returned; when the
// daemon that took the request has gone or was replaced without answering,
// after one line, -1 with *daemonGone set, which a result never sets.
int commandEndedSocketWaitBounded(const char* funcName, const char* ifname, HelpObjList* obj, int timeoutMs,
                                  bool* daemonGone = nullptr);

// Closes the reply socket and removes its file, as every end of a wait does.
void commandEndedSocketClose();

// The text of the last reply to kemi_wlan_daemon_status a wait took: the
// status is kept for its caller, never handed to the vendor.
const char* statusReplyText();
