// SPDX-License-Identifier: MIT
// The control-interface handle. Its first field is the socket descriptor.
#pragma once

#include <stddef.h>
#include <sys/un.h>

struct wpa_ctrl {
  int s;
  struct sockaddr_un local_addr;
  struct sockaddr_un dest_addr;
};

// How long an exchange may take. The protocol's own: send retries for 5 s
// while the peer's queue is full, then 10 s for each wait. Bounded: no send
// retry, and totalMs for the whole wait, whatever events arrive meanwhile.
struct WpaCtrlBounds {
  bool sendRetries;
  int totalMs;  // negative: the protocol's waits
};
constexpr WpaCtrlBounds WPA_CTRL_PROTOCOL_BOUNDS = {true, -1};

// wpa_ctrl_request within bounds.
int wpaCtrlExchange(struct wpa_ctrl* ctrl, const char* cmd, size_t cmd_len, char* reply, size_t* reply_len,
                    void (*msg_cb)(char* msg, size_t len), const WpaCtrlBounds& bounds);

// Sends "ATTACH" (attach 1) or "DETACH" (attach 0); 0 on "OK\n".
int wpa_ctrl_attach_detach(struct wpa_ctrl* ctrl, int attach);
int wpaCtrlAttachDetachBounded(struct wpa_ctrl* ctrl, int attach, const WpaCtrlBounds& bounds);
