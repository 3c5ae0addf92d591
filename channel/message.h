// SPDX-License-Identifier: MIT
// Request and reply texts: fields, caps, lengths, offsets and socket paths.
// Shared by the daemon and the client half; plain functions over bytes.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/output_buffer.h"
#include "help_objlist.h"
#include "kemi_wlan_channel.h"

namespace kemi {

constexpr std::size_t REQUEST_BUFFER_SIZE = MAX_COMMAND_BUF_SIZE;
constexpr std::size_t REPLY_BUFFER_SIZE = HOSTAPD_TO_KEMI_MSG_LENGTH;
// A terminator kept behind an output buffer handed to a vendor function, so a
// text that fills the buffer still ends inside the allocation.
constexpr std::size_t OUTPUT_BUFFER_GUARD = 1;
constexpr std::size_t REPLY_PATH_SIZE = 256;
constexpr std::size_t IFNAME_PART_SIZE = 16;
constexpr std::size_t IFNAME_PART_LENGTH = 5;
constexpr std::size_t PID_TEXT_SIZE = 16;

// Caps: every length and position computation stops counting a field there.
constexpr std::size_t PID_CAP = 16;
constexpr std::size_t FUNC_NAME_CAP = 256;
constexpr std::size_t IFNAME_CAP = 16;
constexpr std::size_t FLAGS_CAP = 64;
constexpr std::size_t UP_REQUIRED_CAP = 8;
constexpr std::size_t RET_VAL_CAP = 16;
constexpr std::size_t PARSING_METHOD_CAP = 32;
constexpr std::size_t BUFFER_TEXT_CAP = HOSTAPD_TO_KEMI_MSG_LENGTH;

constexpr const char* COMMAND_SOCKET_PATH = "/var/run/kemi_command_socket";
constexpr const char* REPLY_SOCKET_BASE = "/var/run/kemi_command_ended_socket";

constexpr std::string_view QRV_SUCCESS = "QRV_SUCCESS";
constexpr std::string_view QRV_FAILURE = "QRV_FAILURE";
constexpr std::string_view NO_PARSING = "NO_PARSING";
constexpr std::string_view OBJECT_PARSING = "OBJECT_PARSING";
constexpr std::string_view BUFFER_OBJ_PARSING = "BUFFER_OBJ_PARSING";
constexpr std::string_view UP_REQUIRED_TRUE = "true";
constexpr std::string_view CONNECT_COMMAND = "kemi_wlan_interface_connect";
constexpr std::string_view UP_SET_COMMAND = "kemi_wlan_interface_up_set";

// Output kinds, in the order the daemon tests a request's flagsString.
struct OutputKind {
  std::string_view flagsString;
  std::string_view parsingMethod;
  std::size_t bufferSize;  // 0: no output buffer
  std::uint32_t code;
};
constexpr OutputKind OUTPUT_KINDS[] = {
    {"BUFFER_OBJECT_OUTPUT_GET_FUNC", BUFFER_OBJ_PARSING, HOSTAPD_TO_KEMI_MSG_LENGTH, BUFFER_OBJECT_OUTPUT_GET_FUNC},
    {"BUF_SHORT_OBJECT_OUTPUT_GET_FUNC", BUFFER_OBJ_PARSING, SHORT_OUTPUT_BUFFER_SIZE, BUF_SHORT_OBJECT_OUTPUT_GET_FUNC},
    {"OBJECT_OUTPUT_GET_FUNC", OBJECT_PARSING, 0, OBJECT_OUTPUT_GET_FUNC},
    {"NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", NO_PARSING, 0, NON_BUFFER_OBJECT_OUTPUT_GET_FUNC},
};

// The daemon's kind for a request's flagsString (last row for anything else).
const OutputKind& outputKindFromFlags(const char* flagsString);
// The flagsString a client sends for an output-get code.
std::string_view flagsStringFromCode(std::uint32_t code);

// A received length is accepted from 1 to bufferSize - 1.
inline bool receivedLengthAccepted(ssize_t length, std::size_t bufferSize) {
  return length >= 1 && static_cast<std::size_t>(length) < bufferSize;
}

struct RequestFields {
  const char* pid = nullptr;
  const char* funcName = nullptr;
  const char* ifname = nullptr;
  const char* flagsString = nullptr;
  const char* interfaceUpRequired = nullptr;
};

// Splits a terminated copy of length characters into the five leading fields
// (a run of newlines is one separator); false when one is missing.
bool requestFieldsSplit(char* copy, std::size_t length, RequestFields& fields);
// Where the object text starts in the received request.
std::size_t requestObjectOffset(const RequestFields& fields);
// bufLength of a request with an object text of objectSize (0: none).
std::size_t requestLength(const RequestFields& fields, std::size_t objectSize);

// A request's field lengths, each counted to one past its cap: measured once,
// for the object's offset, the caps check and the lines.
struct RequestLengths {
  std::size_t pid, funcName, ifname, flagsString, interfaceUpRequired;
};
RequestLengths requestLengthsMeasure(const RequestFields& fields);
std::size_t requestObjectOffset(const RequestLengths& lengths);
std::size_t requestLength(const RequestLengths& lengths, std::size_t objectSize);
// Every leading field is at most its cap, so the counted lengths hold.
bool requestFieldsWithinCaps(const RequestLengths& lengths);
// The first leading field over its cap, and that cap; none when all are within.
struct FieldOverCap {
  const char* name;
  std::size_t cap;
};
FieldOverCap requestFieldOverCap(const RequestLengths& lengths);
// The first of the fields a reply names (pid, funcName, ifname) that holds a
// byte below 0x20 (a newline would start another field); none when clean.
const char* requestFieldControlFind(const RequestFields& fields, const RequestLengths& lengths);
// The fields a reply names (pid, funcName, ifname) are within their caps.
bool requestReplyFieldsWithinCaps(const RequestLengths& lengths);
// Writes the five lines, every field within its cap; their length, 0 when a
// field is over its cap or they do not fit.
std::size_t requestLinesFormat(char* buffer, std::size_t size, const RequestFields& fields,
                               const RequestLengths& lengths);

struct ReplyFields {
  const char* funcName = nullptr;
  const char* ifname = nullptr;
  const char* retVal = nullptr;
  const char* parsingMethod = nullptr;
};

bool replyFieldsSplit(char* copy, std::size_t length, ReplyFields& fields);
// Where the payload starts in the received reply.
std::size_t replyPayloadOffset(const ReplyFields& fields);
// localBufLength of a reply before its payload is counted.
std::size_t replyLengthWithoutPayload(const ReplyFields& fields);

// A reply's field lengths, each counted to one past its cap: measured once,
// for the reply's length, its caps check and its lines.
struct ReplyLengths {
  std::size_t funcName, ifname, retVal, parsingMethod;
};
ReplyLengths replyLengthsMeasure(const ReplyFields& fields);
std::size_t replyLengthWithoutPayload(const ReplyLengths& lengths);
bool replyFieldsWithinCaps(const ReplyLengths& lengths);
// Writes the four lines, every field within its cap; their length, 0 when a
// field is over its cap or they do not fit.
std::size_t replyLinesFormat(char* buffer, std::size_t size, const ReplyFields& fields, const ReplyLengths& lengths);

// Appends "\n" and text after the terminated text in buffer, within its size.
void payloadAppend(char* buffer, std::size_t size, const char* text);
// The same where the lines' length (used) and the payload's are known: the
// length of the whole, measured by no one again.
std::size_t payloadPlace(char* buffer, std::size_t size, std::size_t used, const char* text, std::size_t length);

// "/var/run/kemi_command_ended_socket_<first five of ifname>_<pid>".
void replyPathBuild(const char* ifname, const char* pid, char (&path)[REPLY_PATH_SIZE]);

// A local address for path; false when the path does not fit its 107 characters.
bool socketAddressBuild(const char* path, sockaddr_un& address, socklen_t& length);

}  // namespace kemi
