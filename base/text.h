// SPDX-License-Identifier: MIT
// Bounded text helpers shared by every subsystem.
#pragma once

#include <safe_str_lib.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kemi {

// Length of text counted up to cap (0 for no text).
inline std::size_t textLength(const char* text, std::size_t cap) {
  if (text == nullptr || cap == 0) return 0;
  return strnlen_s(text, cap);
}

// A known text is recognised by prefix: the received text compared over the
// full length of the known text.
inline bool textBeginsWith(const char* text, std::string_view known) {
  return text != nullptr && std::strncmp(text, known.data(), known.size()) == 0;
}

// Copies at most count characters of source into a field of fieldSize,
// always terminated; fewer when the source is shorter.
inline void textCopyPrefix(char* field, std::size_t fieldSize, const char* source, std::size_t count) {
  field[0] = '\0';
  if (source == nullptr) return;
  const std::size_t length = textLength(source, count);
  if (length < fieldSize) strncpy_s(field, fieldSize, source, length);
}

// Copies source into a field of fieldSize (strcpy_s); a source that does not
// fit leaves the field empty.
inline void textCopy(char* field, std::size_t fieldSize, const char* source) {
  if (strcpy_s(field, fieldSize, source) != 0) field[0] = '\0';
}

// How many names a table of names one after another holds ("a\0b\0c").
template <std::size_t N>
constexpr int namesCount(const char (&names)[N]) {
  int count = 1;
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (names[i] == '\0') ++count;
  return count;
}

}  // namespace kemi
