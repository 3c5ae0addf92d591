// SPDX-License-Identifier: MIT
// Outside text made safe for a log line or a terminal: control bytes (C1 ones
// in UTF-8 too) and bytes that are not UTF-8 are shown as \xHH, so no line
// can be forged or hidden.
// Ordinary text (printable ASCII, valid UTF-8) stays byte for byte the same.
#pragma once

#include <cstddef>

#include "base/utf8_text.h"

namespace kemi {

// Writes text (length bytes) into out (size bytes, terminated), escaped;
// what does not fit is left out. The escaped length.
std::size_t textEscape(const char* text, std::size_t length, char* out, std::size_t size);

// The escaped form of a field for one log line, counted up to LOG_TEXT_CAP.
class LogText {
 public:
  static constexpr std::size_t LOG_TEXT_CAP = 256;
  explicit LogText(const char* text);
  const char* c_str() const { return text_; }

 private:
  char text_[4 * LOG_TEXT_CAP + 1];
};

}  // namespace kemi
