/* SPDX-License-Identifier: MIT */
/* The public headers compile as C and name the module's exports. */
#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"
#include "os.h"
#include "wpa_ctrl.h"

/* Names the library's C functions through their headers and takes their addresses, so an
   undeclared name stops the compile and an undefined one stops the link. The exit status then
   reports the result of one truncating os_strlcpy call. */
typedef void (*Exported)(void);

int main(void) {
  Exported exported[] = {
      (Exported)kemi_wlan_function_perform,   (Exported)kemi_wlan_command_ended_socket_create,
      (Exported)kemi_wlan_command_ended_socket_wait, (Exported)kemi_wlan_interface_connect,
      (Exported)kemi_wlan_interface_up_set,    (Exported)kemi_wlan_interface_disconnect,
      (Exported)kemi_wlan_hostapd_event_attach, (Exported)kemi_wlan_hostapd_event_detach,
      (Exported)kemi_wlan_event_fd_get,        (Exported)kemi_wlan_report_process,
      (Exported)kemi_wlan_hostapd_callback_register, (Exported)kemi_wlan_daemon_start,
      (Exported)is_kemi_wlan_daemon_process_exist, (Exported)kemi_wlan_daemon_status_get,
      (Exported)wpa_ctrl_open, (Exported)wpa_ctrl_open2,
      (Exported)wpa_ctrl_close, (Exported)wpa_ctrl_request, (Exported)wpa_ctrl_attach, (Exported)wpa_ctrl_detach,
      (Exported)wpa_ctrl_recv, (Exported)wpa_ctrl_pending, (Exported)wpa_ctrl_get_fd, (Exported)os_strlcpy,
  };
  char buf[4];
  /* os_strlcpy returns the length of its source, 6, though the four bytes can hold just "abc" and
     a terminator. */
  return (os_strlcpy(buf, "abcdef", sizeof(buf)) == 6 && exported[0] != 0) ? 0 : 1;
}
