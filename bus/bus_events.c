/* SPDX-License-Identifier: MIT */
/* The radios' events on the bus: a control connection of the bridge's own
   per radio, attached without waiting (its ATTACH answered in the loop),
   each event sent as "kemi_wlan.event" {ifname, level, event, mac, text,
   time} and, while the object has subscribers, as a notification of the
   object of the event's type (its first word). Broadcast listeners are
   invisible to the bridge, so the connections are kept always. Events are
   read in bounded batches, so that a flood delays no call. Every
   second a radio is looked at: a peer that went (its file gone or replaced,
   or its PING refused) is the event "peer gone", one that came back "peer
   back". */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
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
/* Events taken from one radio before the loop looks at the bus again. */
#define EVENT_BATCH 8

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

void busEventsContext(struct ubus_context* ctx) { busContext = ctx; }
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

/* A station's MAC: six pairs of hex digits separated by colons. */
static int macIs(const char* word, size_t length) {
  if (length != 17) return 0;
  for (size_t i = 0; i < 17; ++i)
    if (i % 3 == 2 ? word[i] != ':' : !isxdigit((unsigned char)word[i])) return 0;
  return 1;
}

/* An event of the peer (level 0 and up, "<N>" before its text) or of the
   bridge's own (level -1: "peer gone", "peer back", whose type is the text). */
static void eventSend(const struct radio* r, int level, const char* text) {
  if (busContext == NULL) return;
  char stamp[48];
  busTimestamp(stamp, sizeof(stamp));
  const size_t length = strlen(text);
  const size_t typeLength = level < 0 ? length : strcspn(text, " ");
  char type[64];
  snprintf(type, sizeof(type), "%.*s", (int)typeLength, text);
  blob_buf_init(&event, 0);
  blobmsg_add_string(&event, "ifname", r->ifname);
  if (level >= 0) blobmsg_add_u32(&event, "level", (uint32_t)level);
  busStringAdd(&event, "event", type, strlen(type));
  for (const char* word = text + typeLength; level >= 0 && *word != '\0';) {
    word += strspn(word, " ");
    const size_t n = strcspn(word, " ");
    if (macIs(word, n)) {
      busStringAdd(&event, "mac", word, n);
      break;
    }
    word += n;
  }
  busStringAdd(&event, "text", text, length);
  blobmsg_add_string(&event, "time", stamp);
  ubus_send_event(busContext, "kemi_wlan.event", event.head);
  if (busObject.has_subscribers) ubus_notify(busContext, &busObject, type, event.head, -1);
}

static void radioClose(struct radio* r, int tell) {
  if (r->ctrl == NULL) return;
  uloop_fd_delete(&r->fd);
  wpa_ctrl_close(r->ctrl);
  r->ctrl = NULL;
  if (r->attached && tell) eventSend(r, -1, "peer gone");
  r->attached = 0;
}

static void radioRead(struct uloop_fd* fd, unsigned int events) {
  (void)events;
  struct radio* r = container_of(fd, struct radio, fd);
  char message[4096];
  /* What is left waits for the loop's next turn (the descriptor stays readable). */
  for (int taken = 0; taken < EVENT_BATCH; ++taken) {
    ssize_t n = recv(fd->fd, message, sizeof(message) - 1, MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) radioClose(r, 1);
      return;
    }
    message[n] = '\0';
    while (n > 0 && message[n - 1] == '\n') message[--n] = '\0';
    if (message[0] == '<') {
      char* close = strchr(message, '>');
      if (close == NULL) continue;
      eventSend(r, atoi(message + 1), close + 1);
    } else if (!r->attached && strncmp(message, "OK", 2) == 0) {
      r->attached = 1;
      if (r->wasAttached) eventSend(r, -1, "peer back");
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

void busEventsStart(void) {
  for (int i = 0; i < RADIOS; ++i) snprintf(radios[i].ifname, sizeof(radios[i].ifname), "wlan%d", i);
  lookTimer.cb = radiosLook;
  radiosLook(&lookTimer);
}
