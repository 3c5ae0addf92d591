/* SPDX-License-Identifier: MIT */
/* Public radio functions: connect, up-set, events, vendor operations.

   Each works on the radio table of the process it runs in: in the daemon the
   daemon's, elsewhere this process's own. Results are 0 for success and -1 for
   failure unless said otherwise; diagnostics are lines on standard output. */
#ifndef KEMI_WLAN_RADIO_H
#define KEMI_WLAN_RADIO_H

#include <stddef.h>
#include <stdint.h>

#include "kemi_export.h"

typedef struct HelpObjList HelpObjList;

/* Handed unchanged through the vendor's callback registration. */
typedef void (*kemi_wlan_hostapd_callback_t)(const char* ifname, const char* event, size_t length, void* context);

KEMI_EXTERN_C_BEGIN

/* Connect ifname to hostapd or wpa_supplicant, or mark it up. With the daemon
   running, the daemon does it in its own table and the call waits at most
   30 s for its answer (-1 after that); without it, the radio is attached in
   this process (its effect ends with the process) and the vendor function of
   the same name runs here. The result is the daemon's answer or the vendor
   function's; obj (may be NULL) stays the caller's. */
KEMI_EXPORT int kemi_wlan_interface_connect(const char* ifname, HelpObjList* obj, uint32_t flags);
KEMI_EXPORT int kemi_wlan_interface_up_set(const char* ifname, HelpObjList* obj, uint32_t flags);

/* Resets ifname in this process's table (never through the daemon); 0 also
   when it was not connected. */
KEMI_EXPORT int kemi_wlan_interface_disconnect(const char* ifname);

/* Attach or detach ifname's control connection in this process. */
KEMI_EXPORT int kemi_wlan_hostapd_event_attach(const char* ifname);
KEMI_EXPORT int kemi_wlan_hostapd_event_detach(const char* ifname);

/* Stores the descriptor of ifname's control connection in *kemiEventFd (-1
   when it is not connected); the descriptor stays the radio table's. */
KEMI_EXPORT int kemi_wlan_event_fd_get(const char* ifname, int* kemiEventFd);

/* Hands what waits on ifname's connection to the vendor's report handler; its
   result, or -1. */
KEMI_EXPORT int kemi_wlan_report_process(const char* ifname);

/* The vendor's callback registration for ifname, with context passed on
   unchanged; its result, or -1. */
KEMI_EXPORT int kemi_wlan_hostapd_callback_register(const char* ifname, kemi_wlan_hostapd_callback_t callback,
                                                    void* context);

/* The vendor's daemon start (the vendor of wlan0); its result, or -1. */
KEMI_EXPORT int kemi_wlan_daemon_start(void);

/* 1 when kemi_wlan_daemon runs (it holds the lock of
   /var/run/kemi_wlan_daemon.pid), 0 otherwise. Constant cost. */
KEMI_EXPORT int is_kemi_wlan_daemon_process_exist(void);

/* The daemon's status, asked of it with the request kemi_wlan_daemon_status
   and waited for within the public functions' bound: ASCII text, one
   NAME=VALUE line a figure, copied into text (size bytes, always terminated).
   0 on success; -1 with one line when no daemon runs, the reply fails, or
   the text does not fit (text then holds what fits). The names:
     version, pid, uptime_s, recovery (0/1: crash recovery ran at this start),
     restored (radios attached again after a planned restart), command_group;
     for each radio wlanN of wlan0..wlan5: wlanN.attached, wlanN.up,
     wlanN.kind (ap, sta or empty), wlanN.ctrl_path, wlanN.attaches,
     wlanN.events, wlanN.last_event_s (empty: none yet),
     wlanN.last_attach_error (empty: none);
     counters since the start: commands.ok, commands.failed, refused.sender,
     refused.group, refused.cap, refused.limit, dropped.silent,
     replies.failed, log.left_out, notifications.up, notifications.down;
     the limits: limit.user_connections, limit.total_connections,
     limit.request_read_ms, limit.reply_wait_ms. */
KEMI_EXPORT int kemi_wlan_daemon_status_get(char* text, size_t size);

KEMI_EXTERN_C_END

#endif
