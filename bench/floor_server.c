/* SPDX-License-Identifier: MIT */
/* The protocol's floor: a server with the daemon's socket pattern and no work.
   One blocking accept, one read and a close per request; the reply socket's
   path from the request's first and third lines; one connect, one write and a
   close per reply of four fixed lines. libc only.
     floor_server [COMMAND_SOCKET_PATH]   (the daemon's path by default) */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "/var/run/kemi_command_socket";
  struct sockaddr_un address = {0};
  address.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof(address.sun_path)) return 1;
  strcpy(address.sun_path, path);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  unlink(path);
  if (bind(listening, (struct sockaddr*)&address, sizeof(address)) != 0 || chmod(path, 0666) != 0 ||
      listen(listening, 10) != 0)
    return 1;
  static char request[8192];
  for (;;) {
    const int client = accept(listening, NULL, NULL);
    if (client < 0) continue;
    const ssize_t n = read(client, request, sizeof(request) - 1);
    close(client);
    if (n <= 0) continue;
    request[n] = '\0';
    /* pid, funcName, ifname */
    char* pid = request;
    char* funcName = strchr(pid, '\n');
    if (funcName == NULL) continue;
    *funcName++ = '\0';
    char* ifname = strchr(funcName, '\n');
    if (ifname == NULL) continue;
    *ifname++ = '\0';
    char* end = strchr(ifname, '\n');
    if (end != NULL) *end = '\0';
    struct sockaddr_un reply = {0};
    reply.sun_family = AF_UNIX;
    snprintf(reply.sun_path, sizeof(reply.sun_path), "/var/run/kemi_command_ended_socket_%.5s_%.16s", ifname, pid);
    char text[512];
    const int length = snprintf(text, sizeof(text), "%.256s\n%.16s\nQRV_SUCCESS\nNO_PARSING", funcName, ifname);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(s, (struct sockaddr*)&reply, sizeof(reply)) == 0) (void)!write(s, text, (size_t)length);
    close(s);
  }
}
