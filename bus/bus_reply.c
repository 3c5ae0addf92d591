/* SPDX-License-Identifier: MIT */
/* Reply shapes, as the platform's daemons have them: booleans for flags,
   integers for counts and times, a field without a value left out, and every
   text and key valid UTF-8 by the CLI's rule (a backslash as \\, bytes that
   are not UTF-8 as \xHH), which utf8TextRead reads back. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/status_figures.h"
#include "base/utf8_text.h"
#include "bus/bus.h"
#include "wpa_ctrl.h"

/* The longest text made valid: a function's output, before escaping. */
#define BUS_TEXT_ESCAPED 12288

/* Each text made into a buffer of its own size, given back at once: no
   thread keeps one. */
void busStringAdd(struct blob_buf* buf, const char* name, const char* text, size_t length) {
  if (length > BUS_TEXT_ESCAPED) length = BUS_TEXT_ESCAPED;
  char small[256];
  char* made = 4 * length + 1 <= sizeof(small) ? small : malloc(4 * length + 1);
  if (made == NULL) return;
  utf8TextMake(text, length, made, 4 * length + 1);
  blobmsg_add_string(buf, name, made);
  if (made != small) free(made);
}

int busReplyRoom(const struct blob_buf* buf, size_t more) {
  return (size_t)blob_raw_len(buf->head) + more <= BUS_REPLY_MAX;
}

/* A value as an integer when its text is one: int32 (JSON prints it
   signed) when it fits, else 64 bits; anything else, a number past 64 bits
   among it, as text. */
static void valueAdd(struct blob_buf* buf, const char* name, const char* value, size_t length) {
  char number[24];
  if (length > 0 && length < sizeof(number)) {
    memcpy(number, value, length);
    number[length] = '\0';
    char* end = NULL;
    errno = 0;
    const long long v = strtoll(number, &end, 10);
    if (errno == ERANGE) end = NULL;
    const int digits = number[0] == '-' ? number[1] >= '0' && number[1] <= '9' : number[0] >= '0' && number[0] <= '9';
    if (digits && end != NULL && *end == '\0' && (number[0] != '0' || length == 1)) {
      if (v >= INT32_MIN && v <= INT32_MAX) blobmsg_add_u32(buf, name, (uint32_t)(int32_t)v);
      else blobmsg_add_u64(buf, name, (uint64_t)v);
      return;
    }
  }
  busStringAdd(buf, name, value, length);
}

/* The key of the key=value line at line (before end), or 0 when the line
   has none; its length. */
static size_t keyMeasure(const char* line, const char* end, const char** lineEnd) {
  const char* next = memchr(line, '\n', (size_t)(end - line));
  *lineEnd = next != NULL ? next : end;
  const char* equals = memchr(line, '=', (size_t)(*lineEnd - line));
  return equals != NULL && equals > line && equals - line < 64 ? (size_t)(equals - line) : 0;
}

/* Whether a line before at holds the same key: the first one is written. */
static int keyEarlier(const char* text, const char* at, const char* key, size_t keyLength) {
  for (const char* line = text; line < at;) {
    const char* lineEnd;
    const size_t length = keyMeasure(line, at, &lineEnd);
    if (length == keyLength && memcmp(line, key, length) == 0 && line + length + 1 < lineEnd) return 1;
    line = lineEnd + 1;
  }
  return 0;
}

void busValuesAdd(struct blob_buf* buf, const char* text, size_t length) {
  const char* end = text + length;
  for (const char* line = text; line < end;) {
    const char* lineEnd;
    const size_t keyLength = keyMeasure(line, end, &lineEnd);
    const char* value = line + keyLength + 1;
    if (keyLength > 0 && value < lineEnd && !keyEarlier(text, line, line, keyLength)) {
      char name[4 * 64];
      utf8TextMake(line, keyLength, name, sizeof(name));
      valueAdd(buf, name, value, (size_t)(lineEnd - value));
    }
    line = lineEnd + 1;
  }
}

/* One status figure by its type (status_figures.h). */
static void figureAdd(struct blob_buf* buf, const char* fullName, const char* name, const char* value) {
  switch (figureKindGet(fullName, value)) {
    case FIGURE_ABSENT:
      break;
    case FIGURE_FLAG:
      blobmsg_add_u8(buf, name, strcmp(value, "1") == 0);
      break;
    case FIGURE_COUNT:
      blobmsg_add_u64(buf, name, strtoull(value, NULL, 10));
      break;
    case FIGURE_TEXT:
      busStringAdd(buf, name, value, strlen(value));
      break;
  }
}

void busStatusAdd(struct blob_buf* buf, char* text) {
  void* group = NULL;
  char groupName[32] = "";
  for (char* line = text; *line != '\0';) {
    char* end = strchr(line, '\n');
    if (end != NULL) *end = '\0';
    char* equals = strchr(line, '=');
    if (equals != NULL) {
      *equals = '\0';
      char* dot = strchr(line, '.');
      const size_t prefix = dot != NULL ? (size_t)(dot - line) : 0;
      if (group != NULL && (dot == NULL || strlen(groupName) != prefix || strncmp(groupName, line, prefix) != 0)) {
        blobmsg_close_table(buf, group);
        group = NULL;
      }
      if (dot != NULL && group == NULL) {
        snprintf(groupName, sizeof(groupName), "%.*s", (int)prefix, line);
        group = blobmsg_open_table(buf, groupName);
      }
      figureAdd(buf, line, dot != NULL ? dot + 1 : line, equals + 1);
    }
    if (end == NULL) break;
    line = end + 1;
  }
  if (group != NULL) blobmsg_close_table(buf, group);
}

/* The value of one status figure, or "". */
static const char* figureFind(const char* text, const char* name, char* value, size_t size) {
  const size_t length = strlen(name);
  value[0] = '\0';
  for (const char* line = text; *line != '\0';) {
    const char* end = strchr(line, '\n');
    if (strncmp(line, name, length) == 0 && line[length] == '=') {
      const size_t n = (size_t)((end != NULL ? end : line + strlen(line)) - (line + length + 1));
      snprintf(value, size, "%.*s", (int)n, line + length + 1);
      break;
    }
    if (end == NULL) break;
    line = end + 1;
  }
  return value;
}

/* What a radio's STATUS gives the page, by the peer's names. */
static const struct {
  const char* peer;
  const char* name;
} STATUS_FIELDS[] = {{"state", "state"},   {"channel", "channel"}, {"freq", "frequency"},
                     {"ssid[0]", "ssid"},  {"bssid[0]", "bssid"},  {"num_sta[0]", "stations"}};

/* The fields of a STATUS reply, typed as the others (an integer where the
   text is one), each left out where the peer gives none. */
static void radioStatusAdd(struct blob_buf* buf, const char* reply, size_t length) {
  for (size_t f = 0; f < sizeof(STATUS_FIELDS) / sizeof(STATUS_FIELDS[0]); ++f) {
    const size_t nameLength = strlen(STATUS_FIELDS[f].peer);
    for (const char* line = reply; line < reply + length;) {
      const char* end = memchr(line, '\n', (size_t)(reply + length - line));
      if (end == NULL) end = reply + length;
      if ((size_t)(end - line) > nameLength + 1 && strncmp(line, STATUS_FIELDS[f].peer, nameLength) == 0 &&
          line[nameLength] == '=') {
        valueAdd(buf, STATUS_FIELDS[f].name, line + nameLength + 1, (size_t)(end - line - nameLength - 1));
        break;
      }
      line = end + 1;
    }
  }
}

/* STATUS asked of every attached access point's control peer at once; the
   answers that came within ms, by radio. */
struct radio_status {
  struct wpa_ctrl* ctrl;
  char reply[2048];
  size_t length;
};

static void radioStatusAsk(const char* text, struct radio_status* radios, int ms) {
  struct pollfd waiting[6];
  int count = 0;
  for (int i = 0; i < 6; ++i) {
    char name[32];
    char value[256];
    char path[256];
    radios[i].ctrl = NULL;
    radios[i].length = 0;
    snprintf(name, sizeof(name), "wlan%d.kind", i);
    if (strcmp(figureFind(text, name, value, sizeof(value)), "ap") != 0) continue;
    snprintf(name, sizeof(name), "wlan%d.attached", i);
    if (strcmp(figureFind(text, name, value, sizeof(value)), "1") != 0) continue;
    snprintf(name, sizeof(name), "wlan%d.ctrl_path", i);
    if (figureFind(text, name, path, sizeof(path))[0] == '\0') continue;
    radios[i].ctrl = busControlOpen(path);
    if (radios[i].ctrl == NULL) continue;
    if (send(wpa_ctrl_get_fd(radios[i].ctrl), "STATUS", 6, MSG_DONTWAIT | MSG_NOSIGNAL) != 6) {
      wpa_ctrl_close(radios[i].ctrl);
      radios[i].ctrl = NULL;
      continue;
    }
    waiting[count].fd = wpa_ctrl_get_fd(radios[i].ctrl);
    waiting[count].events = POLLIN;
    count++;
  }
  const long long deadline = busMonotonicMs() + ms;
  for (int answered = 0; answered < count;) {
    const long long left = deadline - busMonotonicMs();
    if (left <= 0 || poll(waiting, (nfds_t)count, (int)left) <= 0) break;
    for (int w = 0; w < count; ++w) {
      if ((waiting[w].revents & POLLIN) == 0) continue;
      for (int i = 0; i < 6; ++i) {
        struct radio_status* r = &radios[i];
        if (r->ctrl == NULL || wpa_ctrl_get_fd(r->ctrl) != waiting[w].fd) continue;
        const ssize_t got = recv(waiting[w].fd, r->reply, sizeof(r->reply), MSG_DONTWAIT);
        if (got > 0 && r->reply[0] != '<') { /* an event is not the answer */
          r->length = (size_t)got;
          waiting[w].fd = -waiting[w].fd - 1; /* answered: poll leaves it */
          answered++;
        }
      }
    }
  }
}

void busRadiosAdd(struct blob_buf* buf, const char* text, int ms) {
  struct radio_status status[6];
  radioStatusAsk(text, status, ms);
  void* list = blobmsg_open_array(buf, "radios");
  for (int i = 0; i < 6; ++i) {
    static const char* const FIELDS[] = {"kind", "ctrl_path", "attached", "up"};
    char ifname[8];
    snprintf(ifname, sizeof(ifname), "wlan%d", i);
    void* radio = blobmsg_open_table(buf, NULL);
    blobmsg_add_string(buf, "ifname", ifname);
    for (size_t f = 0; f < sizeof(FIELDS) / sizeof(FIELDS[0]); ++f) {
      char name[32];
      char value[256];
      snprintf(name, sizeof(name), "%s.%s", ifname, FIELDS[f]);
      figureAdd(buf, name, FIELDS[f], figureFind(text, name, value, sizeof(value)));
    }
    if (status[i].ctrl != NULL) {
      radioStatusAdd(buf, status[i].reply, status[i].length);
      wpa_ctrl_close(status[i].ctrl);
    }
    blobmsg_close_table(buf, radio);
  }
  blobmsg_close_array(buf, list);
}
