/* Client half of the command channel: run a WLAN function through the daemon. */
#ifndef KEMI_WLAN_CHANNEL_H
#define KEMI_WLAN_CHANNEL_H

#include <stdint.h>

#include "help_objlist.h"
#include "kemi_export.h"

/* Output-get codes. */
#define OBJECT_OUTPUT_GET_FUNC 252u
#define BUF_SHORT_OBJECT_OUTPUT_GET_FUNC 253u
#define BUFFER_OBJECT_OUTPUT_GET_FUNC 254u
#define BUFFER_TO_OBJECT_FUNC 255u
#define NON_BUFFER_OBJECT_OUTPUT_GET_FUNC 0u

#define MAX_COMMAND_BUF_SIZE 8192
#define HOSTAPD_TO_KEMI_MSG_LENGTH 12288

KEMI_EXTERN_C_BEGIN

/* Daemon mode (local 0): sends the request and returns at once; local mode:
   runs the function in this process. */
KEMI_EXPORT int kemi_wlan_function_perform(const char* funcName, const char* pid, const char* ifname, HelpObjList* obj,
                                           uint32_t outputGetCode, uint8_t local, uint8_t interfaceUpRequired);

/* Makes this process's reply socket, or keeps the open one. */
KEMI_EXPORT int kemi_wlan_command_ended_socket_create(const char* pid, const char* ifname);

/* Waits for the reply to funcName on ifname and fills obj from it. */
KEMI_EXPORT int kemi_wlan_command_ended_socket_wait(const char* funcName, const char* ifname, HelpObjList* obj);

KEMI_EXTERN_C_END

#endif
