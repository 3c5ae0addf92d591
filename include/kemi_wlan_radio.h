/* Public radio functions: connect, up-set, events, vendor operations. */
#ifndef KEMI_WLAN_RADIO_H
#define KEMI_WLAN_RADIO_H

#include <stdint.h>

#include "help_objlist.h"
#include "kemi_export.h"
#include "kemi_wlan_common.h"

KEMI_EXTERN_C_BEGIN

KEMI_EXPORT int kemi_wlan_interface_connect(const char* ifname, HelpObjList* obj, uint32_t flags);
KEMI_EXPORT int kemi_wlan_interface_up_set(const char* ifname, HelpObjList* obj, uint32_t flags);
KEMI_EXPORT int kemi_wlan_interface_disconnect(const char* ifname);
KEMI_EXPORT int kemi_wlan_hostapd_event_attach(const char* ifname);
KEMI_EXPORT int kemi_wlan_hostapd_event_detach(const char* ifname);
KEMI_EXPORT int kemi_wlan_event_fd_get(const char* ifname, int* kemiEventFd);
KEMI_EXPORT int kemi_wlan_report_process(const char* ifname);
KEMI_EXPORT int kemi_wlan_hostapd_callback_register(const char* ifname, kemi_wlan_hostapd_callback_t callback,
                                                    void* context);
KEMI_EXPORT int kemi_wlan_daemon_start(void);
KEMI_EXPORT int is_kemi_wlan_daemon_process_exist(void);

KEMI_EXTERN_C_END

#endif
