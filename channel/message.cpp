// SPDX-License-Identifier: MIT
#include "channel/message.h"

#include "base/utf8_text.h"

#include <cstdio>
#include <cstring>

#include <algorithm>

#include "base/text.h"

namespace kemi {

namespace {

// Takes request and reply texts apart and builds them: newline-separated leading fields, then an
// optional object or payload text. When building, fields are measured once, the lengths are
// checked against the caps, the lines are joined, and the payload is placed after them behind one
// more newline. When reading, a copy is split into fields, whose capped lengths then give the
// payload's offset in the received bytes. Nothing is allocated or kept between calls: split fields
// point into the caller's copy, which must outlive them.
constexpr const char* SEPARATOR = "\n";

// strtok_s over the copy into count successive tokens.
bool fieldsSplit(char* copy, std::size_t length, const char** tokens[], std::size_t count) {
  if (copy == nullptr || length == 0) return false;
  // strtok_s lowers this count as it moves on, and writes a terminator over the separator behind a
  // token, hence the writable copy.
  rsize_t remaining = length;
  char* context = nullptr;
  char* next = copy;
  for (std::size_t i = 0; i < count; ++i) {
    char* token = strtok_s(next, &remaining, SEPARATOR, &context);
    // A null first argument makes strtok_s go on from context instead of starting again.
    next = nullptr;
    // Fields found before the missing one stay set, so a caller must not take a filled field for
    // success.
    if (token == nullptr) return false;
    *tokens[i] = token;
  }
  return true;
}

// Joins count texts of the given lengths with separator into buffer of size,
// terminated: the bytes of snprintf with "%s<separator>%s...", without its
// cost on every command. The joined length; when they do not all fit, the
// texts that fitted whole are left and the result is size.
std::size_t textsJoinMeasured(char* buffer, std::size_t size, const char* const* texts, const std::size_t* lengths,
                              std::size_t count, char separator) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char* text = texts[i] != nullptr ? texts[i] : "(null)";
    const std::size_t length = texts[i] != nullptr ? lengths[i] : 6;
    if (used + length + (i + 1 < count ? 1 : 0) >= size) {
      if (size > 0) buffer[used] = '\0';
      return size;
    }
    std::memcpy(buffer + used, text, length);
    used += length;
    if (i + 1 < count) buffer[used++] = separator;
  }
  buffer[used] = '\0';
  return used;
}

// The three parts of a reply path, measured up to the path's size.
bool pathPartsJoin(char* buffer, std::size_t size, const char* const (&texts)[3], char separator) {
  std::size_t lengths[3];
  for (std::size_t i = 0; i < 3; ++i) lengths[i] = textLength(texts[i], size);
  return textsJoinMeasured(buffer, size, texts, lengths, 3, separator) < size;
}

}  // namespace

// The last row is left out of the loop because it is the answer when no other row matches. The
// comparison is by prefix, so characters after a known name do not change the kind.
const OutputKind& outputKindFromFlags(const char* flagsString) {
  constexpr std::size_t last = sizeof(OUTPUT_KINDS) / sizeof(OUTPUT_KINDS[0]) - 1;
  for (std::size_t i = 0; i < last; ++i)
    if (textBeginsWith(flagsString, OUTPUT_KINDS[i].flagsString)) return OUTPUT_KINDS[i];
  return OUTPUT_KINDS[last];
}

// Codes must match exactly; an unknown one gets the last row's text, the same fallback as in
// outputKindFromFlags.
std::string_view flagsStringFromCode(std::uint32_t code) {
  for (const auto& kind : OUTPUT_KINDS)
    if (kind.code == code) return kind.flagsString;
  return OUTPUT_KINDS[sizeof(OUTPUT_KINDS) / sizeof(OUTPUT_KINDS[0]) - 1].flagsString;
}

bool requestFieldsSplit(char* copy, std::size_t length, RequestFields& fields) {
  // The order here is the order of the lines on the wire and must match requestLinesFormat.
  const char** tokens[] = {&fields.pid, &fields.funcName, &fields.ifname, &fields.flagsString,
                           &fields.interfaceUpRequired};
  return fieldsSplit(copy, length, tokens, 5);
}

// Counting to one past the cap tells a full field from an overlong one: a pid of 16 characters
// gives 16, a longer one 17.
RequestLengths requestLengthsMeasure(const RequestFields& f) {
  return {textLength(f.pid, PID_CAP + 1), textLength(f.funcName, FUNC_NAME_CAP + 1),
          textLength(f.ifname, IFNAME_CAP + 1), textLength(f.flagsString, FLAGS_CAP + 1),
          textLength(f.interfaceUpRequired, UP_REQUIRED_CAP + 1)};
}

// The 5 is one newline behind each field. Lengths 4, 10, 5, 22 and 5 add up to 46, so the object
// starts at 51.
std::size_t requestObjectOffset(const RequestLengths& l) {
  return std::min(l.pid, PID_CAP) + std::min(l.funcName, FUNC_NAME_CAP) + std::min(l.ifname, IFNAME_CAP) +
         std::min(l.flagsString, FLAGS_CAP) + std::min(l.interfaceUpRequired, UP_REQUIRED_CAP) + 5;
}

// Both arrays must keep the same order, since a length is paired with its name and cap by index.
FieldOverCap requestFieldOverCap(const RequestLengths& l) {
  const FieldOverCap fields[] = {{"pid", PID_CAP}, {"funcName", FUNC_NAME_CAP}, {"ifname", IFNAME_CAP},
                                 {"flagsString", FLAGS_CAP}, {"interfaceUpRequired", UP_REQUIRED_CAP}};
  const std::size_t lengths[] = {l.pid, l.funcName, l.ifname, l.flagsString, l.interfaceUpRequired};
  for (std::size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); ++i)
    if (lengths[i] > fields[i].cap) return fields[i];
  return {nullptr, 0};
}

const char* requestFieldControlFind(const RequestFields& f, const RequestLengths& l) {
  const char* const names[] = {"pid", "funcName", "ifname"};
  const char* const texts[] = {f.pid, f.funcName, f.ifname};
  const std::size_t lengths[] = {l.pid, l.funcName, l.ifname};
  for (std::size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i)
    if (textControlFound(texts[i], lengths[i])) return names[i];
  return nullptr;
}

bool requestReplyFieldsWithinCaps(const RequestLengths& l) {
  return l.pid <= PID_CAP && l.funcName <= FUNC_NAME_CAP && l.ifname <= IFNAME_CAP;
}

bool requestFieldsWithinCaps(const RequestLengths& l) {
  return requestReplyFieldsWithinCaps(l) && l.flagsString <= FLAGS_CAP && l.interfaceUpRequired <= UP_REQUIRED_CAP;
}

std::size_t requestLinesFormat(char* buffer, std::size_t size, const RequestFields& f, const RequestLengths& l) {
  if (!requestFieldsWithinCaps(l)) return 0;
  const char* const lines[] = {f.pid, f.funcName, f.ifname, f.flagsString, f.interfaceUpRequired};
  const std::size_t lengths[] = {l.pid, l.funcName, l.ifname, l.flagsString, l.interfaceUpRequired};
  const std::size_t written = textsJoinMeasured(buffer, size, lines, lengths, 5, '\n');
  return written < size ? written : 0;
}

std::size_t requestObjectOffset(const RequestFields& f) { return requestObjectOffset(requestLengthsMeasure(f)); }

// The 1 counts the terminator behind the object: offset 51 with an object of 20 gives 72.
std::size_t requestLength(const RequestLengths& lengths, std::size_t objectSize) {
  return requestObjectOffset(lengths) + 1 + objectSize;
}

std::size_t requestLength(const RequestFields& fields, std::size_t objectSize) {
  return requestLength(requestLengthsMeasure(fields), objectSize);
}

bool replyFieldsSplit(char* copy, std::size_t length, ReplyFields& fields) {
  const char** tokens[] = {&fields.funcName, &fields.ifname, &fields.retVal, &fields.parsingMethod};
  return fieldsSplit(copy, length, tokens, 4);
}

ReplyLengths replyLengthsMeasure(const ReplyFields& f) {
  return {textLength(f.funcName, FUNC_NAME_CAP + 1), textLength(f.ifname, IFNAME_CAP + 1),
          textLength(f.retVal, RET_VAL_CAP + 1), textLength(f.parsingMethod, PARSING_METHOD_CAP + 1)};
}

// The 4 serves two readings: with a payload, four newlines before it; without one, three newlines
// and the terminator.
std::size_t replyLengthWithoutPayload(const ReplyLengths& l) {
  return std::min(l.funcName, FUNC_NAME_CAP) + std::min(l.ifname, IFNAME_CAP) + std::min(l.retVal, RET_VAL_CAP) +
         std::min(l.parsingMethod, PARSING_METHOD_CAP) + 4;
}

bool replyFieldsWithinCaps(const ReplyLengths& l) {
  return l.funcName <= FUNC_NAME_CAP && l.ifname <= IFNAME_CAP && l.retVal <= RET_VAL_CAP &&
         l.parsingMethod <= PARSING_METHOD_CAP;
}

std::size_t replyLinesFormat(char* buffer, std::size_t size, const ReplyFields& f, const ReplyLengths& l) {
  if (!replyFieldsWithinCaps(l)) return 0;
  const char* const lines[] = {f.funcName, f.ifname, f.retVal, f.parsingMethod};
  const std::size_t lengths[] = {l.funcName, l.ifname, l.retVal, l.parsingMethod};
  const std::size_t written = textsJoinMeasured(buffer, size, lines, lengths, 4, '\n');
  return written < size ? written : 0;
}

std::size_t replyPayloadOffset(const ReplyFields& f) { return replyLengthWithoutPayload(replyLengthsMeasure(f)); }

// The capped fields, three separators and the terminator: the payload offset.
std::size_t replyLengthWithoutPayload(const ReplyFields& fields) { return replyPayloadOffset(fields); }

std::size_t payloadPlace(char* buffer, std::size_t size, std::size_t used, const char* text, std::size_t length) {
  // Without room for the newline and a terminator the buffer is left as it was. This also keeps
  // the subtraction for room from wrapping below zero.
  if (used + 1 >= size) return used;
  buffer[used++] = '\n';
  const std::size_t room = size - used - 1;
  // A longer text is cut, not refused: with size 10 and used 4, the newline goes to 4, four
  // characters to 5 through 8, and the terminator to 9.
  if (length > room) length = room;
  std::memcpy(buffer + used, text, length);
  buffer[used + length] = '\0';
  return used + length;
}

void payloadAppend(char* buffer, std::size_t size, const char* text) {
  const std::size_t used = textLength(buffer, size);
  // A buffer with no terminator within size gives used equal to size; the text is then not
  // measured, and payloadPlace changes nothing.
  payloadPlace(buffer, size, used, text, used < size ? textLength(text, size - used) : 0);
}

void replyPathBuild(const char* ifname, const char* pid, char (&path)[REPLY_PATH_SIZE]) {
  char ifnamePart[IFNAME_PART_SIZE];
  textCopyPrefix(ifnamePart, sizeof(ifnamePart), ifname, IFNAME_PART_LENGTH);
  const char* const parts[] = {REPLY_SOCKET_BASE, ifnamePart, pid != nullptr ? pid : ""};
  // A pid too long for the path leaves it cut, as the formatting would.
  if (!pathPartsJoin(path, sizeof(path), parts, '_')) snprintf(path, sizeof(path), "%s_%s_%s", parts[0], parts[1], parts[2]);
}

bool socketAddressBuild(const char* path, sockaddr_un& address, socklen_t& length) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  const std::size_t pathLength = textLength(path, sizeof(address.sun_path));
  // A path that fills sun_path is refused too, so a zero byte from the memset always follows the
  // copied path.
  if (pathLength >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path, pathLength);
  // The length leaves out the terminator, so it depends on the path; on false it is not set.
  length = static_cast<socklen_t>(sizeof(address.sun_family) + pathLength);
  return true;
}

}  // namespace kemi
