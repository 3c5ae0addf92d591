/* SPDX-License-Identifier: MIT */
/* Control-interface client of hostapd and wpa_supplicant: a local datagram
   socket bound at /tmp/wpa_ctrl_<pid>-<n> (or in cli_path) and connected to the
   service's control socket. Works in any process; needs no daemon. */
#ifndef KEMI_WPA_CTRL_H
#define KEMI_WPA_CTRL_H

#include <stddef.h>

#include "kemi_export.h"

KEMI_EXTERN_C_BEGIN

struct wpa_ctrl;

/* A new handle, owned by the caller until wpa_ctrl_close; NULL on failure.
   ctrl_path may be "@abstract:NAME". */
KEMI_EXPORT struct wpa_ctrl* wpa_ctrl_open(const char* ctrl_path);
KEMI_EXPORT struct wpa_ctrl* wpa_ctrl_open2(const char* ctrl_path, const char* cli_path);
/* Removes the local socket file, closes the socket, frees the handle (NULL is fine). */
KEMI_EXPORT void wpa_ctrl_close(struct wpa_ctrl* ctrl);
/* Sends cmd and waits (10 s a wait) for its reply, handing events to msg_cb.
   0 with *reply_len set, -1 on failure, -2 when no reply came in time. */
KEMI_EXPORT int wpa_ctrl_request(struct wpa_ctrl* ctrl, const char* cmd, size_t cmd_len, char* reply,
                                 size_t* reply_len, void (*msg_cb)(char* msg, size_t len));
/* 0 when the peer answered "OK\n"; -1 or -2 otherwise. */
KEMI_EXPORT int wpa_ctrl_attach(struct wpa_ctrl* ctrl);
KEMI_EXPORT int wpa_ctrl_detach(struct wpa_ctrl* ctrl);
/* One waiting datagram, without waiting: 0 with *reply_len set, or -1. */
KEMI_EXPORT int wpa_ctrl_recv(struct wpa_ctrl* ctrl, char* reply, size_t* reply_len);
/* 1 when a datagram waits, else 0. */
KEMI_EXPORT int wpa_ctrl_pending(struct wpa_ctrl* ctrl);
/* The socket descriptor; it stays the handle's. */
KEMI_EXPORT int wpa_ctrl_get_fd(struct wpa_ctrl* ctrl);

KEMI_EXTERN_C_END

#endif
