/* SPDX-License-Identifier: MIT */
/* The protocol's floor: a server with the daemon's socket pattern and no work.
   One blocking accept, one read and a close per request; the reply socket's
   path from the request's first and third lines; one connect, one write and a
   close per reply of four fixed lines. libc only.
   With --checks it also makes the daemon's mandatory checks and nothing else:
   the request read with its writer's credentials, and the reply path's file
   examined (a socket, no link; another user's request only to that user's
   socket) relative to the reply sockets' directory before the connect.
   With --payload N each reply is a buffer reply carrying N bytes.
     floor_server [--checks] [--payload N] [COMMAND_SOCKET_PATH]   (the daemon's path by default) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int checks = 0;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "--checks") == 0) {
    checks = 1;
    arg++;
  }
  size_t payload = 0;
  if (arg + 1 < argc && strcmp(argv[arg], "--payload") == 0) {
    payload = strtoul(argv[arg + 1], NULL, 10);
    if (payload > 12000) return 1;
    arg += 2;
  }
  const char* path = arg < argc ? argv[arg] : "/var/run/kemi_command_socket";
  struct sockaddr_un address = {0};
  address.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof(address.sun_path)) return 1;
  strcpy(address.sun_path, path);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  unlink(path);
  if (bind(listening, (struct sockaddr*)&address, sizeof(address)) != 0 || chmod(path, 0666) != 0 ||
      listen(listening, 10) != 0)
    return 1;
  const int on = 1;
  if (checks) setsockopt(listening, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  const int directory = checks ? open("/var/run", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  static char request[8192];
  for (;;) {
    const int client = accept(listening, NULL, NULL);
    if (client < 0) continue;
    ssize_t n;
    uid_t sender = 0;
    if (checks) {
      struct iovec data = {request, sizeof(request) - 1};
      char control[CMSG_SPACE(sizeof(struct ucred))];
      struct msghdr message = {0};
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof(control);
      n = recvmsg(client, &message, 0);
      const struct cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&message) : NULL;
      if (c != NULL && c->cmsg_type == SCM_CREDENTIALS) sender = ((const struct ucred*)CMSG_DATA(c))->uid;
    } else {
      n = read(client, request, sizeof(request) - 1);
    }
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
    const int named = snprintf(reply.sun_path, sizeof(reply.sun_path), "/var/run/kemi_command_ended_socket_%.5s_%.16s",
                               ifname, pid);
    if (checks) {
      struct stat file;
      if (fstatat(directory, reply.sun_path + 9, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(file.st_mode) ||
          (sender != 0 && file.st_uid != sender) || named <= 9)
        continue;
    }
    static char text[512 + 12000];
    int length = snprintf(text, 512, "%.256s\n%.16s\nQRV_SUCCESS\n%s", funcName, ifname,
                          payload > 0 ? "BUFFER_OBJ_PARSING\n" : "NO_PARSING");
    memset(text + length, 'x', payload);
    length += (int)payload;
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(s, (struct sockaddr*)&reply, sizeof(reply)) == 0) (void)!write(s, text, (size_t)length);
    close(s);
  }
}
