// The daemon's answer to one request, on the client's reply socket.
#pragma once

#include "help_objlist.h"

int kemi_wlan_command_ended_msg_send(const char* funcName, const char* pid, const char* ifname, const char* retVal,
                                     HelpObjList* obj, const char* buffer, const char* parsingMethod);

namespace kemi {

enum class ReplyOutcome { sent, overLimit, failed };

// The reply sender, telling a reply over HOSTAPD_TO_KEMI_MSG_LENGTH apart
// from the other failures.
ReplyOutcome replySend(const char* funcName, const char* pid, const char* ifname, const char* retVal, HelpObjList* obj,
                       const char* buffer, const char* parsingMethod);

}  // namespace kemi
