/* SPDX-License-Identifier: MIT */
/* The daemon's status figures typed by name, one table for the bus bridge
   and the CLI: flags are booleans, counts and times integers, the rest text;
   a figure without a value is left out. */
#ifndef KEMI_STATUS_FIGURES_H
#define KEMI_STATUS_FIGURES_H

#ifdef __cplusplus
extern "C" {
#endif

enum figure_kind { FIGURE_ABSENT, FIGURE_FLAG, FIGURE_COUNT, FIGURE_TEXT };

/* How the figure NAME=VALUE is shown: absent when value is empty; a count
   whose value is not a whole number is text. */
enum figure_kind figureKindGet(const char* name, const char* value);

#ifdef __cplusplus
}
#endif

#endif
