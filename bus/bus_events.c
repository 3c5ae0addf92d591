/* SPDX-License-Identifier: MIT */
/* The radios' events on the bus: a control connection of the bridge's own
   per radio, attached without waiting (its ATTACH answered in the loop),
   each event sent as "kemi_wlan.event" {ifname, text, time}. The bus cannot
   tell whether anyone listens, so the connections are kept always. Every
   second a radio is looked at: a peer that went (its file gone or replaced,
   or its PING refused) is the event "peer gone", one that came back "peer
   back". */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <libubox/blobmsg.h>
#include <libubox/uloop.h>

#include "bus/bus.h"
#include "wpa_ctrl.h"

#define RADIOS 6
#define LOOK_MS 1000

struct radio {
  char ifname[8];
  struct wpa_ctrl* ctrl;
  struct uloop_fd fd;
  int attached;
  int wasAttached;  /* attached once: a later attach is the peer back */
  dev_t device;
  ino_t inode;
};

static struct radio radios[RADIOS];
static struct ubus_context* busContext = NULL;
static struct uloop_timeout lookTimer;
static struct blob_buf event;

int busControlPath(const char* ifname, char* path, size_t size) {
  snprintf(path, size, "/var/run/hostapd/%s", ifname);
  if (access(path, F_OK) == 0) return 1;
  snprintf(path, size, "/var/run/wpa_supplicant/%s", ifname);
  return access(path, F_OK) == 0;
}

void busTimestamp(char* text, size_t size) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  size_t n = strftime(text, size, "%Y-%m-%dT%H:%M:%S", &local);
  n += (size_t)snprintf(text + n, size - n, ".%03ld", now.tv_nsec / 1000000);
  char zone[8];
  if (strftime(zone, sizeof(zone), "%z", &local) == 5) snprintf(text + n, size - n, "%.3s:%.2s", zone, zone + 3);
}

static void eventSend(const struct radio* r, const char* text) {
  if (busContext == NULL) return;
  char stamp[48];
  busTimestamp(stamp, sizeof(stamp));
  blob_buf_init(&event, 0);
  blobmsg_add_string(&event, "ifname", r->ifname);
  blobmsg_add_string(&event, "text", text);
  blobmsg_add_string(&event, "time", stamp);
  ubus_send_event(busContext, "kemi_wlan.event", event.head);
}

static void radioClose(struct radio* r, int tell) {
  if (r->ctrl == NULL) return;
  uloop_fd_delete(&r->fd);
  wpa_ctrl_close(r->ctrl);
  r->ctrl = NULL;
  if (r->attached && tell) eventSend(r, "peer gone");
  r->attached = 0;
}

static void radioRead(struct uloop_fd* fd, unsigned int events) {
  (void)events;
  struct radio* r = container_of(fd, struct radio, fd);
  char message[4096];
  for (;;) {
    const ssize_t n = recv(fd->fd, message, sizeof(message) - 1, MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) radioClose(r, 1);
      return;
    }
    message[n] = '\0';
    while (n > 0 && (message[n - 1] == '\n')) message[n - 1] = '\0';
    if (message[0] == '<') {
      const char* text = strchr(message, '>');
      eventSend(r, text != NULL ? text + 1 : message);
    } else if (!r->attached && strncmp(message, "OK", 2) == 0) {
      r->attached = 1;
      if (r->wasAttached) eventSend(r, "peer back");
      r->wasAttached = 1;
    }
  }
}

static void radioLook(struct radio* r) {
  char path[64];
  struct stat file;
  const int there = busControlPath(r->ifname, path, sizeof(path)) && stat(path, &file) == 0;
  if (r->ctrl != NULL) {
    const int same = there && file.st_dev == r->device && file.st_ino == r->inode;
    if (!same || send(r->fd.fd, "PING", 4, MSG_DONTWAIT) < 0) radioClose(r, 1);
    if (!same && there) radioLook(r);  /* a new peer at the path */
    return;
  }
  if (!there) return;
  r->ctrl = wpa_ctrl_open(path);
  if (r->ctrl == NULL) return;
  r->device = file.st_dev;
  r->inode = file.st_ino;
  r->fd.fd = wpa_ctrl_get_fd(r->ctrl);
  r->fd.cb = radioRead;
  uloop_fd_add(&r->fd, ULOOP_READ);
  if (send(r->fd.fd, "ATTACH", 6, MSG_DONTWAIT) < 0) radioClose(r, 0);
}

static void radiosLook(struct uloop_timeout* timer) {
  for (int i = 0; i < RADIOS; ++i) radioLook(&radios[i]);
  uloop_timeout_set(timer, LOOK_MS);
}

void busEventsStart(struct ubus_context* ctx) {
  busContext = ctx;
  for (int i = 0; i < RADIOS; ++i) snprintf(radios[i].ifname, sizeof(radios[i].ifname), "wlan%d", i);
  lookTimer.cb = radiosLook;
  radiosLook(&lookTimer);
}
