// SPDX-License-Identifier: MIT
#include "base/log_text.h"

#include <cstdio>
#include <cstring>

namespace kemi {

// Copies outside bytes into a bounded buffer, writing control bytes and invalid UTF-8 as \xHH.
// LogText finds the length up to its cap and passes the text to textEscape, which asks
// utf8SequenceLength about bytes of 0x80 or more. Narrowed bounds on the second byte refuse
// overlong forms, surrogates and code points above U+10FFFF, such as F4 90.
std::size_t utf8SequenceLength(const unsigned char* text, std::size_t left) {
  const unsigned char c = text[0];
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || text[1] < low || text[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  return length;
}

std::size_t textEscape(const char* text, std::size_t length, char* out, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t used = 0;
  for (std::size_t i = 0; i < length;) {
    const unsigned char c = bytes[i];
    std::size_t sequence = 1;
    bool escaped = c < 0x20 || c == 0x7F;
    if (c >= 0x80) {
      sequence = utf8SequenceLength(bytes + i, length - i);
      // The C1 controls (U+0080..U+009F) move a terminal's cursor as C0 ones do.
      escaped = sequence == 0 || (c == 0xC2 && bytes[i + 1] <= 0x9F);
      // Only the lead byte is consumed, so the next one is judged afresh: C2 85 becomes \xC2\x85.
      if (escaped) sequence = 1;
    }
    const std::size_t needed = escaped ? 4 : sequence;
    // Keeps one byte for the terminator and never cuts an escape: four characters need a size of
    // 5.
    if (used + needed >= size) break;
    if (escaped) {
      snprintf(out + used, 5, "\\x%02X", c);
    } else {
      for (std::size_t k = 0; k < sequence; ++k) out[used + k] = static_cast<char>(bytes[i + k]);
    }
    used += needed;
    i += sequence;
  }
  if (size > 0) out[used] = '\0';
  return used;
}

LogText::LogText(const char* text) {
  if (text == nullptr) text = "";
  const void* end = std::memchr(text, '\0', LOG_TEXT_CAP);
  // A cut at the cap can split a character, whose leading bytes then come out escaped.
  const std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : LOG_TEXT_CAP;
  textEscape(text, length, text_, sizeof(text_));
}

}  // namespace kemi
