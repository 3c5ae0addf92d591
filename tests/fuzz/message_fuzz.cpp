// SPDX-License-Identifier: MIT
// Raw bytes into the daemon's request parsing and the reply text building.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "channel/message.h"
#include "help_objlist_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kemi;
  // As the daemon reads it: one read into a cleared 8192-byte buffer.
  static char request[REQUEST_BUFFER_SIZE];
  std::memset(request, 0, sizeof(request));
  const size_t length = size < sizeof(request) ? size : sizeof(request) - 1;
  if (length == 0) return 0;
  std::memcpy(request, data, length);
  std::vector<char> copy(request, request + length + 1);

  RequestFields f;
  if (!requestFieldsSplit(copy.data(), length, f)) return 0;
  const size_t offset = requestObjectOffset(f);
  const char* objectText = offset < length ? request + offset : "";
  HelpObjList* obj = help_objCreate();
  objToBuffDeSerialize(obj, objectText);

  // The reply the daemon would build from these fields and that object.
  const ReplyFields reply{f.funcName, f.ifname, f.flagsString, f.interfaceUpRequired};
  int objectSize = objSerializedStringLengthGet(obj);
  const size_t replyLength = replyLengthWithoutPayload(reply) + (objectSize > 0 ? objectSize : 0) + 1;
  std::vector<char> text(replyLength, '\0');
  if (replyLinesFormat(text.data(), text.size(), reply, replyLengthsMeasure(reply)) != 0) {
    payloadAppend(text.data(), text.size(), objectText);
    const size_t used = strnlen(text.data(), text.size());
    if (objectSize > 0 && used + 1 + static_cast<size_t>(objectSize) <= text.size()) {
      text[used] = '\n';
      objToBuffSerialize(obj, text.data() + used + 1);
    }
    std::vector<char> back(text.begin(), text.end());
    ReplyFields parsed;
    const size_t textLength = strnlen(text.data(), text.size());
    if (textLength > 0 && replyFieldsSplit(back.data(), textLength, parsed)) (void)replyPayloadOffset(parsed);
  }
  help_objFree(obj);
  return 0;
}
