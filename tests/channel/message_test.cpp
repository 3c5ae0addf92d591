// SPDX-License-Identifier: MIT
// The request and reply texts: lengths, offsets, splitting, kinds and paths.
#include "channel/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

using namespace kemi;

namespace {

// Checks the texts that carry requests and replies: a request is five lines and an optional object
// text, a reply four lines and an optional payload. Splitting works in place on a writable,
// terminated buffer and leaves pointers into it, so Split keeps the copy next to the fields.
// Offsets and lengths are then worked out from the field lengths, with caps applied, and not from
// the text.
struct Split {
  std::vector<char> copy;
  RequestFields fields;
  bool ok;
  explicit Split(const std::string& text) : copy(text.begin(), text.end()) {
    copy.push_back('\0');
    ok = requestFieldsSplit(copy.data(), text.size(), fields);
  }
};

TEST(Request, FiveLinesSplitAndObjectStartsAfterTheFifthNewline) {
  const std::string text = "812\nkemi_wlan_ssid_get\nwlan1\nOBJECT_OUTPUT_GET_FUNC\nfalse\nobj\nwith\nlines";
  Split s(text);
  ASSERT_TRUE(s.ok);
  EXPECT_STREQ(s.fields.pid, "812");
  EXPECT_STREQ(s.fields.funcName, "kemi_wlan_ssid_get");
  EXPECT_STREQ(s.fields.ifname, "wlan1");
  EXPECT_STREQ(s.fields.flagsString, "OBJECT_OUTPUT_GET_FUNC");
  EXPECT_STREQ(s.fields.interfaceUpRequired, "false");
  // The offset is the five field lengths plus five newlines: 3 + 18 + 5 + 22 + 5 + 5 = 58.
  EXPECT_EQ(text.substr(requestObjectOffset(s.fields)), "obj\nwith\nlines");
}

TEST(Request, WithoutObjectTheOffsetLiesOnePastTheEnd) {
  const std::string text = "1\nf\nwlan0\nNON_BUFFER_OBJECT_OUTPUT_GET_FUNC\nfalse";
  Split s(text);
  ASSERT_TRUE(s.ok);
  // The fifth newline is counted though it is absent, 50 against a size of 49, so the offset must
  // be compared with the length before anything is read there.
  EXPECT_EQ(requestObjectOffset(s.fields), text.size() + 1);
}

TEST(Request, EmptyLineMovesLaterFieldsUp) {
  // A run of newlines separates like one, so an empty line is no field and the number of filled
  // lines decides.
  Split s("1\n\nf\nwlan0\nFLAGS\nfalse");
  ASSERT_TRUE(s.ok);
  EXPECT_STREQ(s.fields.funcName, "f");
  EXPECT_STREQ(s.fields.interfaceUpRequired, "false");
  Split four("1\n\nf\nwlan0\nFLAGS");
  EXPECT_FALSE(four.ok);
}

TEST(Request, MissingFieldsAreRefused) {
  for (const char* text : {"1\nf\nwlan0\nFLAGS", "\n\n\n\n\n", "1"}) EXPECT_FALSE(Split(text).ok) << text;
}

TEST(Request, FieldOverItsCapCountsOnlyUpToTheCap) {
  const std::string longName(300, 'f');
  Split s("1\n" + longName + "\nwlan0\nF\nfalse\nOBJ");
  ASSERT_TRUE(s.ok);
  // The name counts as 256 of its 300 characters: the offset is 273 while OBJ begins at 317. A
  // field over its cap would thus misplace the object, and the sender refuses it.
  EXPECT_EQ(requestObjectOffset(s.fields), 1 + 256 + 5 + 1 + 5 + 5u);
}

TEST(Request, LengthLimitIsCountedWithTheTerminator) {
  const RequestFields f{"1", "f", "wlan0", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "false"};
  const std::size_t fixed = 1 + 1 + 5 + 33 + 5 + 5 + 1;
  EXPECT_EQ(requestLength(f, 0), fixed);
  EXPECT_EQ(requestLength(f, 8192 - fixed), 8192u);
  const std::string longName(300, 'x');
  const RequestFields capped{"12345678901234567890", longName.c_str(), "wlan0", "F", "false"};
  EXPECT_EQ(requestLength(capped, 0), 16 + 256 + 5 + 1 + 5 + 5 + 1u);
}

TEST(Request, LinesOverTheCountedLengthAreRefused) {
  const RequestFields f{"1", "f", "wlan0", "F", "false"};
  char buf[64];
  // 18 bytes are counted and 17 written, because the count includes the terminator and a fifth
  // newline, while four newlines join the lines.
  EXPECT_EQ(requestLinesFormat(buf, requestLength(f, 0), f, requestLengthsMeasure(f)), 17u);
  EXPECT_STREQ(buf, "1\nf\nwlan0\nF\nfalse");
  const std::string longPid(20, '9');
  const RequestFields over{longPid.c_str(), "f", "wlan0", "F", "false"};
  std::vector<char> small(requestLength(over, 0));
  // The pid counts as 16 of its 20 digits, so the buffer has 34 bytes where the lines and
  // terminator need 37; the result 0 reports the refusal.
  EXPECT_EQ(requestLinesFormat(small.data(), small.size(), over, requestLengthsMeasure(over)), 0u);
}

TEST(Reply, SplitPayloadOffsetAndLength) {
  const std::string text = "kemi_wlan_status_get\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\nssid=x\nchannel=6";
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  ReplyFields f;
  ASSERT_TRUE(replyFieldsSplit(copy.data(), text.size(), f));
  EXPECT_STREQ(f.parsingMethod, "BUFFER_OBJ_PARSING");
  EXPECT_EQ(text.substr(replyPayloadOffset(f)), "ssid=x\nchannel=6");
  // Both numbers come to 58 here: the offset counts four newlines, the length three and the
  // terminator.
  EXPECT_EQ(replyLengthWithoutPayload(f), 20 + 5 + 11 + 18 + 3 + 1u);

  const std::string three = "f\nwlan0\nQRV_SUCCESS";
  std::vector<char> c3(three.begin(), three.end());
  c3.push_back('\0');
  EXPECT_FALSE(replyFieldsSplit(c3.data(), three.size(), f));
}

TEST(Reply, PayloadAppendStaysInsideTheBuffer) {
  char buf[12] = "ab";
  payloadAppend(buf, sizeof(buf), "0123456789abcdef");
  // The 12 bytes hold "ab", a newline, 8 payload characters and the terminator. A buffer without
  // room for the newline stays as it was.
  EXPECT_STREQ(buf, "ab\n01234567");
  char full[3] = "ab";
  payloadAppend(full, sizeof(full), "x");
  EXPECT_STREQ(full, "ab");
}

struct KindCase {
  const char* flags;
  std::string_view parsing;
  std::size_t buffer;
  uint32_t code;
};
// A known name must stand at the start of the text, so a longer text passes and a cut one falls
// back to NO_PARSING. The position matters because OBJECT_OUTPUT_GET_FUNC also stands inside the
// other three names.
constexpr KindCase kKindCases[] = {
    {"BUFFER_OBJECT_OUTPUT_GET_FUNC", "BUFFER_OBJ_PARSING", 12288, 254},
    {"BUF_SHORT_OBJECT_OUTPUT_GET_FUNC", "BUFFER_OBJ_PARSING", 128, 253},
    {"OBJECT_OUTPUT_GET_FUNC", "OBJECT_PARSING", 0, 252},
    {"OBJECT_OUTPUT_GET_FUNC_AND_MORE", "OBJECT_PARSING", 0, 252},
    {"NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "NO_PARSING", 0, 0},
    {"OBJECT_OUTPUT", "NO_PARSING", 0, 0},
    {"", "NO_PARSING", 0, 0},
};
TEST(OutputKind, FromFlagsByPrefixInTableOrder) {
  for (const auto& c : kKindCases) {
    const OutputKind& kind = outputKindFromFlags(c.flags);
    EXPECT_EQ(kind.parsingMethod, c.parsing) << c.flags;
    EXPECT_EQ(kind.bufferSize, c.buffer) << c.flags;
    EXPECT_EQ(kind.code, c.code) << c.flags;
  }
}

TEST(OutputKind, FlagsFromCode) {
  EXPECT_EQ(flagsStringFromCode(252), "OBJECT_OUTPUT_GET_FUNC");
  EXPECT_EQ(flagsStringFromCode(253), "BUF_SHORT_OBJECT_OUTPUT_GET_FUNC");
  EXPECT_EQ(flagsStringFromCode(254), "BUFFER_OBJECT_OUTPUT_GET_FUNC");
  for (uint32_t other : {0u, 1u, 255u, 100000u}) EXPECT_EQ(flagsStringFromCode(other), "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC");
}

struct PrefixCase {
  const char* text;
  std::string_view known;
  bool expected;
};
constexpr PrefixCase kPrefixCases[] = {
    {"QRV_FAILURE", "QRV_FAILURE", true},      {"QRV_FAILUREX", "QRV_FAILURE", true},
    {"QRV_FAIL", "QRV_FAILURE", false},        {"true", "true", true},
    {"trueX", "true", true},                   {"TRUE", "true", false},
    {"kemi_wlan_interface_connectX", "kemi_wlan_interface_connect", true},
    {nullptr, "true", false},
};
TEST(Prefix, ComparedOverTheKnownTextsFullLength) {
  for (const auto& c : kPrefixCases) EXPECT_EQ(textBeginsWith(c.text, c.known), c.expected) << (c.text ? c.text : "null");
}

TEST(ReceivedLength, AcceptedFromOneToBufferLessOne) {
  EXPECT_FALSE(receivedLengthAccepted(-1, 8192));
  EXPECT_FALSE(receivedLengthAccepted(0, 8192));
  EXPECT_TRUE(receivedLengthAccepted(1, 8192));
  EXPECT_TRUE(receivedLengthAccepted(8191, 8192));
  // A read that fills the buffer leaves no byte for the terminator, so it is refused.
  EXPECT_FALSE(receivedLengthAccepted(8192, 8192));
  EXPECT_TRUE(receivedLengthAccepted(12287, 12288));
  EXPECT_FALSE(receivedLengthAccepted(12288, 12288));
}

TEST(ReplyPath, FirstFiveCharactersOfTheInterfaceAndThePid) {
  char path[REPLY_PATH_SIZE];
  // wlan0.1 is cut to wlan0, so both share one path for the same pid; a shorter name is used
  // whole.
  replyPathBuild("wlan0.1", "77", path);
  EXPECT_STREQ(path, "/var/run/kemi_command_ended_socket_wlan0_77");
  replyPathBuild("wl0", "812", path);
  EXPECT_STREQ(path, "/var/run/kemi_command_ended_socket_wl0_812");
}

TEST(SocketAddress, PathOfMoreThan107CharactersIsRefused) {
  sockaddr_un address;
  socklen_t length = 0;
  EXPECT_TRUE(socketAddressBuild(std::string(107, 'p').c_str(), address, length));
  // The length is the 2-byte family and the path without its terminator, which still needs the
  // last of Linux's 108 path bytes.
  EXPECT_EQ(length, 2 + 107u);
  EXPECT_FALSE(socketAddressBuild(std::string(108, 'p').c_str(), address, length));
  EXPECT_TRUE(socketAddressBuild("/var/run/kemi_command_socket", address, length));
  EXPECT_EQ(length, 2 + 28u);
}

}  // namespace
