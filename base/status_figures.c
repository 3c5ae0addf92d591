/* SPDX-License-Identifier: MIT */
#include "base/status_figures.h"

#include <stdio.h>
#include <string.h>

/* Types a figure by its name in this table first, and by the characters of its value only when the
   name is not listed. */
static const struct {
  const char* name; /* a radio's figures as "wlan.NAME" */
  enum figure_kind kind;
} FIGURES[] = {
    {"recovery", FIGURE_FLAG},        {"wlan.attached", FIGURE_FLAG},  {"wlan.up", FIGURE_FLAG},
    {"version", FIGURE_TEXT},         {"command_group", FIGURE_TEXT},  {"wlan.kind", FIGURE_TEXT},
    {"wlan.ctrl_path", FIGURE_TEXT},  {"wlan.last_attach_error", FIGURE_TEXT},
};

enum figure_kind figureKindGet(const char* name, const char* value) {
  if (value[0] == '\0') return FIGURE_ABSENT;
  char key[64];
  /* wlanN.NAME is looked up as wlan.NAME. */
  if (strncmp(name, "wlan", 4) == 0 && name[4] >= '0' && name[4] <= '9' && name[5] == '.') {
    /* name + 5 starts at the dot, so wlan0.up becomes wlan.up; a name cut to fit key is still
       longer than any entry and matches none. */
    snprintf(key, sizeof(key), "wlan%s", name + 5);
    name = key;
  }
  for (size_t i = 0; i < sizeof(FIGURES) / sizeof(FIGURES[0]); ++i)
    if (strcmp(name, FIGURES[i].name) == 0) return FIGURES[i].kind;
  /* The value has at least one character here; 42 is a count, while -1 and 1.5 are text. */
  for (const char* c = value; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return FIGURE_TEXT;
  return FIGURE_COUNT;
}
