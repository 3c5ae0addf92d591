/* SPDX-License-Identifier: MIT */
/* The floor of one CLI call: a libc-only program that makes one up-set
   command through the daemon with the protocol's own calls (its reply socket,
   the request, the reply) and exits; 0 when the reply came. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(void) {
  struct sockaddr_un reply = {0};
  reply.sun_family = AF_UNIX;
  snprintf(reply.sun_path, sizeof(reply.sun_path), "/var/run/kemi_command_ended_socket_wlan1_%d", (int)getpid());
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  unlink(reply.sun_path);
  if (bind(listening, (struct sockaddr*)&reply, sizeof(reply)) != 0 || listen(listening, 10) != 0) return 1;
  char request[128];
  const int length = snprintf(request, sizeof(request),
                              "%d\nkemi_wlan_interface_up_set\nwlan1\nNON_BUFFER_OBJECT_OUTPUT_GET_FUNC\ntrue",
                              (int)getpid());
  struct sockaddr_un command = {0};
  command.sun_family = AF_UNIX;
  strcpy(command.sun_path, "/var/run/kemi_command_socket");
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  const int sent = connect(s, (struct sockaddr*)&command, sizeof(command)) == 0 && write(s, request, (size_t)length) == length;
  close(s);
  int ok = 0;
  if (sent) {
    const int c = accept(listening, NULL, NULL);
    char text[12288];
    ok = c >= 0 && read(c, text, sizeof(text)) > 0;
    close(c);
  }
  close(listening);
  unlink(reply.sun_path);
  return ok ? 0 : 1;
}
