/* SPDX-License-Identifier: MIT */
/* UTF-8 measured, and outside text made valid UTF-8 by one rule that the
   bus bridge and the CLI share, and read back by its inverse: valid
   sequences (ASCII included) stay as they are, a backslash becomes the two
   characters \\, every other byte the four characters \xHH. And the check
   that a name is one line, which the client half, the CLI and the bridge
   share. */
#ifndef KEMI_UTF8_TEXT_H
#define KEMI_UTF8_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Length of the valid UTF-8 sequence at text (1 to 4 for a byte of 0x80 or
   more), or 0 when it is not one. */
size_t utf8SequenceMeasure(const unsigned char* text, size_t left);

/* Writes text (length bytes) into out (size bytes, terminated) by the rule
   above; what does not fit is left out. The written length. */
size_t utf8TextMake(const char* text, size_t length, char* out, size_t size);

/* The rule's inverse: \\ is a backslash, \xHH the byte HH, anything else
   itself (a backslash before anything else included). Writes into out
   (size bytes, terminated; it never needs more than length + 1); the
   written length, which may hold NUL bytes. */
size_t utf8TextRead(const char* text, size_t length, char* out, size_t size);

/* Whether text, up to its end or cap bytes, holds a byte below 0x20 (a
   newline, say, which would cross into a request's next line). */
int textControlFound(const char* text, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
