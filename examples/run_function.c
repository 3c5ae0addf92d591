/* SPDX-License-Identifier: MIT */
/* A small client of kemi_wlan_daemon: runs one function through the daemon
   and prints the reply's result.
     kemi_run_function [FUNCTION [IFNAME]]   (kemi_wlan_interface_up_set wlan0)
   Built against an installed tree, by pkg-config or by find_package(kemiwlan). */
#include <kemiwlan/kemi_wlan_channel.h>
#include <kemiwlan/kemi_wlan_radio.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* function = argc > 1 ? argv[1] : "kemi_wlan_interface_up_set";
  const char* ifname = argc > 2 ? argv[2] : "wlan0";
  if (!is_kemi_wlan_daemon_process_exist()) {
    fprintf(stderr, "kemi_wlan_daemon is not running\n");
    return 3;
  }
  char pid[16];
  snprintf(pid, sizeof(pid), "%d", (int)getpid());
  /* The reply socket first: the daemon may answer at once. */
  if (kemi_wlan_command_ended_socket_create(pid, ifname) != 0) return 3;
  if (kemi_wlan_function_perform(function, pid, ifname, NULL, NON_BUFFER_OBJECT_OUTPUT_GET_FUNC, 0, 0) != 0) return 3;
  const int result = kemi_wlan_command_ended_socket_wait(function, ifname, NULL);
  printf("%s on %s: %s (%d)\n", function, ifname, result == 0 ? "QRV_SUCCESS" : "QRV_FAILURE", result);
  return result == 0 ? 0 : 1;
}
