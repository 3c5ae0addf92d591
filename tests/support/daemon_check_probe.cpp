// SPDX-License-Identifier: MIT
// Built as a program named kemi_wlan_daemon: prints whether it finds a
// daemon process other than itself.
#include <cstdio>

#include "kemi_wlan_radio.h"

int main() {
  printf("%d\n", is_kemi_wlan_daemon_process_exist());
  return 0;
}
