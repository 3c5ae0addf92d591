/* Control-interface client of hostapd and wpa_supplicant. */
#ifndef KEMI_WPA_CTRL_H
#define KEMI_WPA_CTRL_H

#include <stddef.h>

#include "kemi_export.h"

KEMI_EXTERN_C_BEGIN

struct wpa_ctrl;

KEMI_EXPORT struct wpa_ctrl* wpa_ctrl_open(const char* ctrl_path);
KEMI_EXPORT struct wpa_ctrl* wpa_ctrl_open2(const char* ctrl_path, const char* cli_path);
KEMI_EXPORT void wpa_ctrl_close(struct wpa_ctrl* ctrl);
KEMI_EXPORT int wpa_ctrl_request(struct wpa_ctrl* ctrl, const char* cmd, size_t cmd_len, char* reply,
                                 size_t* reply_len, void (*msg_cb)(char* msg, size_t len));
KEMI_EXPORT int wpa_ctrl_attach(struct wpa_ctrl* ctrl);
KEMI_EXPORT int wpa_ctrl_detach(struct wpa_ctrl* ctrl);
KEMI_EXPORT int wpa_ctrl_recv(struct wpa_ctrl* ctrl, char* reply, size_t* reply_len);
KEMI_EXPORT int wpa_ctrl_pending(struct wpa_ctrl* ctrl);
KEMI_EXPORT int wpa_ctrl_get_fd(struct wpa_ctrl* ctrl);

KEMI_EXTERN_C_END

#endif
