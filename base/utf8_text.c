/* SPDX-License-Identifier: MIT */
#include "base/utf8_text.h"

#include <stdio.h>

/* Measures UTF-8 sequences and converts outside text to an escaped form and back. utf8TextMake
   escapes each byte that the measuring rejects and doubles backslashes, so that utf8TextRead can
   tell an escape from text that merely looked like one. The measuring reads its first byte at
   once, so left must be at least 1. */
size_t utf8SequenceMeasure(const unsigned char* text, size_t left) {
  const unsigned char c = text[0];
  size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    /* The second byte's narrower range shuts out overlong forms (after E0 and F0), surrogates
       (after ED) and code points past U+10FFFF (after F4). */
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  /* Testing left first keeps a sequence cut off by the end from being read past it. */
  if (left < length || text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  return length;
}

size_t utf8TextMake(const char* text, size_t length, char* out, size_t size) {
  const unsigned char* bytes = (const unsigned char*)text;
  size_t used = 0;
  for (size_t i = 0; i < length;) {
    size_t sequence = bytes[i] < 0x80 ? 1 : utf8SequenceMeasure(bytes + i, length - i);
    const size_t needed = sequence == 0 ? 4 : bytes[i] == '\\' ? 2 : sequence;
    /* Stops before a unit that would not fit whole with the terminator. */
    if (used + needed >= size) break;
    if (bytes[i] == '\\') {
      out[used] = out[used + 1] = '\\';
    } else if (sequence == 0) {
      snprintf(out + used, 5, "\\x%02X", bytes[i]);
      sequence = 1;
    } else {
      for (size_t k = 0; k < sequence; ++k) out[used + k] = (char)bytes[i + k];
    }
    used += needed;
    i += sequence;
  }
  if (size > 0) out[used] = '\0';
  return used;
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

size_t utf8TextRead(const char* text, size_t length, char* out, size_t size) {
  size_t used = 0;
  for (size_t i = 0; i < length && used + 1 < size; ++used) {
    /* The pair is tested before \x, so \\x41 reads back as the four characters \x41 and not as A. */
    if (text[i] == '\\' && i + 1 < length && text[i + 1] == '\\') {
      out[used] = '\\';
      i += 2;
    } else if (text[i] == '\\' && i + 3 < length && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0 &&
               hexValue(text[i + 3]) >= 0) {
      out[used] = (char)(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
      i += 4;
    } else {
      out[used] = text[i++];
    }
  }
  if (size > 0) out[used] = '\0';
  return used;
}

int textControlFound(const char* text, size_t cap) {
  /* The cast keeps bytes from 0x80 up from counting as negative, and so as controls, where char is
     signed. */
  for (size_t i = 0; i < cap && text[i] != '\0'; ++i)
    if ((unsigned char)text[i] < 0x20) return 1;
  return 0;
}
