// The control-interface handle. Its first field is the socket descriptor.
#pragma once

#include <sys/un.h>

struct wpa_ctrl {
  int s;
  struct sockaddr_un local_addr;
  struct sockaddr_un dest_addr;
};

// Sends "ATTACH" (attach 1) or "DETACH" (attach 0); 0 on "OK\n".
int wpa_ctrl_attach_detach(struct wpa_ctrl* ctrl, int attach);
