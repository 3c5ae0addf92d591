// SPDX-License-Identifier: MIT
// Outside text in log lines: control bytes and bytes that are not UTF-8
// escaped, ordinary text unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/log_text.h"
#include "base/utf8_text.h"

namespace {

struct EscapeCase {
  const char* in;
  const char* shown;
};
constexpr EscapeCase kEscapeCases[] = {
    {"wlan0", "wlan0"},
    {"kemi_wlan_ssid_get", "kemi_wlan_ssid_get"},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB6", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB6"},
    {"wlan0\x1B[31m", "wlan0\\x1B[31m"},
    {"a\rb\nc\td", "a\\x0Db\\x0Ac\\x09d"},
    {"\x7F", "\\x7F"},
    {"\xFF\xFE", "\\xFF\\xFE"},
    {"cut \xC3", "cut \\xC3"},                  // a sequence that ends early
    {"\xC0\xAF", "\\xC0\\xAF"},                  // overlong
    {"\xED\xA0\x80", "\\xED\\xA0\\x80"},         // a surrogate
    {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
    {"back\\slash", "back\\slash"},
    {"\xC2\x85 \xC2\x9F", "\\xC2\\x85 \\xC2\\x9F"},  // C1 controls, U+009F the last of them
    {"\xC2\xA0", "\xC2\xA0"},                  // U+00A0, the first after them
    {"\xE0\x80\xAF \xE0\x9F\xBF", "\\xE0\\x80\\xAF \\xE0\\x9F\\xBF"},  // overlong three-byte forms
    {"\xE0\xA0\x80", "\xE0\xA0\x80"},        // U+0800, the first three-byte character
};

TEST(LogText, EscapesWhatCouldForgeOrHideALine) {
  for (const auto& c : kEscapeCases) EXPECT_STREQ(kemi::LogText(c.in).c_str(), c.shown) << c.shown;
  EXPECT_STREQ(kemi::LogText(nullptr).c_str(), "");
}

TEST(LogText, CountsUpToItsCapAndFillsNoMoreThanItsRoom) {
  const std::string escapes(400, '\x01');
  const std::string shown = kemi::LogText(escapes.c_str()).c_str();
  EXPECT_EQ(shown.size(), 4 * kemi::LogText::LOG_TEXT_CAP);
  char small[6];
  EXPECT_EQ(kemi::textEscape("\x01\x02", 2, small, sizeof(small)), 4u);
  EXPECT_STREQ(small, "\\x01");
}

// The rule of the bus's and the CLI's JSON: a backslash becomes \\, bytes
// that are not UTF-8 \xHH; characters, controls among them, stay for JSON
// to escape.
TEST(Utf8Text, OnlyBytesThatAreNotUtf8AreMade) {
  constexpr EscapeCase kCases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"}, {"\xFF", "\\xFF"}, {"a\nb\x01", "a\nb\x01"},
      {"\xC2\x9F", "\xC2\x9F"},       {"cut \xC3", "cut \\xC3"}, {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\\xE9", "\\\\xE9"},     {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"}, {"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},
  };
  for (const auto& c : kCases) {
    char out[64];
    const std::size_t length = utf8TextMake(c.in, std::strlen(c.in), out, sizeof(out));
    EXPECT_STREQ(out, c.shown) << c.shown;
    EXPECT_EQ(length, std::strlen(c.shown));
  }
  char small[6];
  utf8TextMake("ab\xFF\xFF", 4, small, sizeof(small));  // what does not fit is left out, never cut
  EXPECT_STREQ(small, "ab");
}

// Read back, the rule gives every byte string as it was: 0x00-0xFF, the
// four characters \xE9 apart from the byte 0xE9, a backslash at the end.
TEST(Utf8Text, ReadingBackGivesTheBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const std::string& bytes : {all, std::string("\\xE9"), std::string("\xE9"), std::string("a\\"),
                                   std::string("\\\\x41\\")}) {
    char made[4 * 256 + 1];
    const std::size_t length = utf8TextMake(bytes.data(), bytes.size(), made, sizeof(made));
    char read[256 + 1];
    const std::size_t back = utf8TextRead(made, length, read, sizeof(read));
    EXPECT_EQ(std::string(read, back), bytes) << made;
  }
  char read[8];
  EXPECT_EQ(utf8TextRead("\\q\\x4", 5, read, sizeof(read)), 5u);  // not the rule's: as it stands
  EXPECT_STREQ(read, "\\q\\x4");
}

}  // namespace
