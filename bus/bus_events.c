/* SPDX-License-Identifier: MIT */
/* The radios' events on the bus: a control connection of the bridge's own
   per radio, attached without waiting (its ATTACH answered in the loop),
   each event sent as "kemi_wlan.event" {ifname, level, event, mac, text,
   time} and, while the object has subscribers, as a notification of the
   object of the event's type (its first word, where that is a plain token).
   The six radios and the further interfaces whose control sockets appear
   (wlanN-M, wlanN.M) are watched alike. Broadcast listeners are
   invisible to the bridge, so the connections are kept always. Events are
   read in bounded batches, so that a flood delays no call. Every
   second a radio is looked at: a peer that went (its file gone or replaced,
   or its PING refused) is the event "peer gone", one that came back "peer
   back". */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <pthread.h>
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

/* Interfaces watched at most: the six radios and their further interfaces
   (wlanN-M, wlanN.M) whose control sockets are there. */
#define INTERFACES_MAX 32
#define LOOK_MS 1000
/* Events taken from one radio before the loop looks at the bus again. */
#define EVENT_BATCH 8
/* A notification's type: a plain token of at most this many bytes. */
#define TYPE_MAX 63

struct radio {
  char ifname[16];
  struct wpa_ctrl* ctrl;
  struct uloop_fd fd;
  int attached;
  int wasAttached;  /* attached once: a later attach is the peer back */
  dev_t device;
  ino_t inode;
};

static struct radio radios[INTERFACES_MAX];
static int radioCount = 0;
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

struct wpa_ctrl* busControlOpen(const char* path) {
  static pthread_mutex_t opening = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&opening);
  struct wpa_ctrl* ctrl = wpa_ctrl_open(path);
  pthread_mutex_unlock(&opening);
  return ctrl;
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

int busMacIs(const char* word, size_t length) {
  if (length != 17) return 0;
  for (size_t i = 0; i < 17; ++i)
    if (i % 3 == 2 ? word[i] != ':' : !isxdigit((unsigned char)word[i])) return 0;
  return 1;
}

/* The notification's type: the event's first word where it is a plain
   token (letters, digits, '-', '_', '.'), cut to TYPE_MAX bytes, else
   "event" (the word is in the field "event" all the same). */
static int tokenByte(char c) { return isalnum((unsigned char)c) || c == '-' || c == '_' || c == '.'; }

static void typeMake(const char* word, size_t length, char* type) {
  size_t n = 0;
  while (n < length && n < TYPE_MAX && tokenByte(word[n])) ++n;
  if (n == 0 || (n < length && n < TYPE_MAX)) {
    strcpy(type, "event");
    return;
  }
  memcpy(type, word, n);
  type[n] = '\0';
}

/* An event of the peer (level 0 and up, "<N>" before its text; -1 when it
   has none) or, own set, of the bridge itself: "peer gone" and "peer back",
   whose type is the text and which no peer's event can take. */
static void eventSend(const struct radio* r, int own, int level, const char* text) {
  if (busContext == NULL) return;
  char stamp[48];
  busTimestamp(stamp, sizeof(stamp));
  const size_t length = strlen(text);
  const size_t wordLength = own ? length : strcspn(text, " ");
  char type[TYPE_MAX + 1];
  if (own) snprintf(type, sizeof(type), "%s", text);
  else typeMake(text, wordLength, type);
  blob_buf_init(&event, 0);
  blobmsg_add_string(&event, "ifname", r->ifname);
  if (level >= 0) blobmsg_add_u32(&event, "level", (uint32_t)level);
  busStringAdd(&event, "event", text, wordLength);
  for (const char* word = text + wordLength; !own && *word != '\0';) {
    word += strspn(word, " ");
    const size_t n = strcspn(word, " ");
    if (busMacIs(word, n)) {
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
  if (r->attached && tell) eventSend(r, 1, -1, "peer gone");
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
      /* "<N>" with N digits is the level; anything else is the peer's text as sent. */
      const size_t digits = strspn(message + 1, "0123456789");
      const int levelled = digits > 0 && digits < 4 && message[1 + digits] == '>';
      eventSend(r, 0, levelled ? atoi(message + 1) : -1, levelled ? message + 2 + digits : message);
    } else if (!r->attached && strncmp(message, "OK", 2) == 0) {
      r->attached = 1;
      if (r->wasAttached) eventSend(r, 1, -1, "peer back");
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
  r->ctrl = busControlOpen(path);
  if (r->ctrl == NULL) return;
  r->device = file.st_dev;
  r->inode = file.st_ino;
  r->fd.fd = wpa_ctrl_get_fd(r->ctrl);
  r->fd.cb = radioRead;
  uloop_fd_add(&r->fd, ULOOP_READ);
  if (send(r->fd.fd, "ATTACH", 6, MSG_DONTWAIT) < 0) radioClose(r, 0);
}

static struct radio* radioFind(const char* ifname, int add) {
  for (int i = 0; i < radioCount; ++i)
    if (strcmp(radios[i].ifname, ifname) == 0) return &radios[i];
  if (!add || radioCount == INTERFACES_MAX) return NULL;
  struct radio* r = &radios[radioCount++];
  memset(r, 0, sizeof(*r));
  snprintf(r->ifname, sizeof(r->ifname), "%s", ifname);
  return r;
}

/* The further interfaces whose control sockets are there now. */
static void interfacesFind(void) {
  static const char* const FOLDERS[] = {"/var/run/hostapd", "/var/run/wpa_supplicant"};
  for (size_t f = 0; f < sizeof(FOLDERS) / sizeof(FOLDERS[0]); ++f) {
    DIR* folder = opendir(FOLDERS[f]);
    if (folder == NULL) continue;
    for (struct dirent* entry; (entry = readdir(folder)) != NULL;)
      if (strlen(entry->d_name) > 5 && busRadioNameKnown(entry->d_name)) radioFind(entry->d_name, 1);
    closedir(folder);
  }
}

static void radiosLook(struct uloop_timeout* timer) {
  interfacesFind();
  for (int i = 0; i < radioCount; ++i) radioLook(&radios[i]);
  uloop_timeout_set(timer, LOOK_MS);
}

void busEventsStart(void) {
  for (int i = 0; i < 6; ++i) {
    char ifname[8];
    snprintf(ifname, sizeof(ifname), "wlan%d", i);
    radioFind(ifname, 1);
  }
  lookTimer.cb = radiosLook;
  radiosLook(&lookTimer);
}
