// SPDX-License-Identifier: MIT
#include "base/log_text.h"

#include <cstdio>
#include <cstring>

namespace kemi {

// Turns text into its escaped form one UTF-8 sequence at a time, a bad byte counting as a sequence
// of one. LogText runs its C string through this into its own buffer.
std::size_t textEscape(const char* text, std::size_t length, char* out, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t used = 0;
  for (std::size_t i = 0; i < length;) {
    const unsigned char c = bytes[i];
    std::size_t sequence = 1;
    bool escaped = c < 0x20 || c == 0x7F;
    if (c >= 0x80) {
      sequence = utf8SequenceMeasure(bytes + i, length - i);
      // The C1 controls (U+0080..U+009F) move a terminal's cursor as C0 ones do.
      escaped = sequence == 0 || (c == 0xC2 && bytes[i + 1] <= 0x9F);
      // Only the lead byte is consumed, so C2 9B comes out as \xC2 and then, its second byte now
      // standing alone, \x9B.
      if (escaped) sequence = 1;
    }
    const std::size_t needed = escaped ? 4 : sequence;
    // Keeps a byte for the terminator and never cuts an escape or sequence in half.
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
  // Looks no further than the cap for the end; 256 bytes escape to at most 1024, which text_ holds
  // with its terminator.
  const void* end = std::memchr(text, '\0', LOG_TEXT_CAP);
  const std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : LOG_TEXT_CAP;
  textEscape(text, length, text_, sizeof(text_));
}

}  // namespace kemi
