// The daemon's answer to one request, on the client's reply socket.
#pragma once

#include "help_objlist.h"

int kemi_wlan_command_ended_msg_send(const char* funcName, const char* pid, const char* ifname, const char* retVal,
                                     HelpObjList* obj, const char* buffer, const char* parsingMethod);
