/* SPDX-License-Identifier: MIT */
/* Preloaded into a program: its send() or sendto() on a local socket
   connected to a path that begins with SEND_FAULT_PATH fails with EPIPE, as a
   peer that has gone between the connect and the write would make it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

static int faulted(int fd) {
  const char* fault = getenv("SEND_FAULT_PATH");
  struct sockaddr_un peer;
  socklen_t length = sizeof(peer);
  memset(&peer, 0, sizeof(peer));
  return fault != NULL && getpeername(fd, (struct sockaddr*)&peer, &length) == 0 && peer.sun_family == AF_UNIX &&
         strncmp(peer.sun_path, fault, strlen(fault)) == 0;
}

__attribute__((visibility("default"))) ssize_t send(int fd, const void* buf, size_t len, int flags) {
  static ssize_t (*real)(int, const void*, size_t, int) = NULL;
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t, int))dlsym(RTLD_NEXT, "send");
  if (faulted(fd)) {
    errno = EPIPE;
    return -1;
  }
  return real(fd, buf, len, flags);
}

__attribute__((visibility("default"))) ssize_t sendto(int fd, const void* buf, size_t len, int flags,
                                                      const struct sockaddr* to, socklen_t toLength) {
  static ssize_t (*real)(int, const void*, size_t, int, const struct sockaddr*, socklen_t) = NULL;
  if (real == NULL)
    real = (ssize_t(*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "sendto");
  if (faulted(fd)) {
    errno = EPIPE;
    return -1;
  }
  return real(fd, buf, len, flags, to, toLength);
}
