/* SPDX-License-Identifier: MIT */
/* Client half of the command channel: run a WLAN function through the daemon.

   A command through the daemon is: kemi_wlan_command_ended_socket_create,
   kemi_wlan_function_perform in daemon mode, kemi_wlan_command_ended_socket_wait.
   One command at a time per process: the reply socket is one per process.
   Diagnostics are single lines on standard output. */
#ifndef KEMI_WLAN_CHANNEL_H
#define KEMI_WLAN_CHANNEL_H

#include <stdint.h>

#include "kemi_export.h"

/* The object-list library's record (libhelper.so): only that library looks
   inside it. */
typedef struct HelpObjList HelpObjList;

/* Output-get codes. */
#define OBJECT_OUTPUT_GET_FUNC 252u
#define BUF_SHORT_OBJECT_OUTPUT_GET_FUNC 253u
#define BUFFER_OBJECT_OUTPUT_GET_FUNC 254u
#define BUFFER_TO_OBJECT_FUNC 255u
#define NON_BUFFER_OBJECT_OUTPUT_GET_FUNC 0u

#define MAX_COMMAND_BUF_SIZE 8192
#define HOSTAPD_TO_KEMI_MSG_LENGTH 12288

KEMI_EXTERN_C_BEGIN

/* Runs funcName on ifname with obj (may be NULL) as its input.
   Daemon mode (local 0): sends the request to the daemon and returns at once;
   0 when it was written, -1 on any failure (no daemon listening, a field over
   its cap, a request over MAX_COMMAND_BUF_SIZE). The answer comes to the reply
   socket made before. Needs the daemon.
   Local mode (local != 0): runs the vendor function in this process, without
   the daemon; obj is also the output. The function's result, or -1.
   obj stays the caller's; nothing is kept after the call. */
KEMI_EXPORT int kemi_wlan_function_perform(const char* funcName, const char* pid, const char* ifname, HelpObjList* obj,
                                           uint32_t outputGetCode, uint8_t local, uint8_t interfaceUpRequired);

/* Makes this process's reply socket at
   /var/run/kemi_command_ended_socket_<first five of ifname>_<pid>, or keeps the
   one that is open (whatever pid and ifname say). 0, or -1. The socket is
   closed and its file removed by the wait that ends. */
KEMI_EXPORT int kemi_wlan_command_ended_socket_create(const char* pid, const char* ifname);

/* Waits, without a time limit, for the reply to funcName on ifname, and fills
   obj from its payload. 0 on QRV_SUCCESS (or the result of the vendor's own
   parsing of a buffer payload), -1 on QRV_FAILURE or when the wait cannot run.
   Replies for another function or interface, or from a sender other than
   root or the daemon's user, are dropped and the wait goes on. Whatever the
   outcome, the reply socket is closed and its file removed. */
KEMI_EXPORT int kemi_wlan_command_ended_socket_wait(const char* funcName, const char* ifname, HelpObjList* obj);

KEMI_EXTERN_C_END

#endif
