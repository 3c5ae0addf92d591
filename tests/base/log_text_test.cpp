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

// The rule of the bus's and the CLI's JSON: only bytes that are not UTF-8
// become \xHH; characters, controls among them, stay for JSON to escape.
TEST(Utf8Text, OnlyBytesThatAreNotUtf8AreMade) {
  constexpr EscapeCase kCases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"}, {"\xFF", "\\xFF"}, {"a\nb\x01", "a\nb\x01"},
      {"\xC2\x9F", "\xC2\x9F"},       {"cut \xC3", "cut \\xC3"}, {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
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

}  // namespace
