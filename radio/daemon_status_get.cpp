// SPDX-License-Identifier: MIT
// The daemon's status, asked of the daemon and kept from the vendor: the
// reply's text is the caller's.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "channel/message.h"
#include "channel/reply_receiver.h"
#include "channel/request_sender.h"
#include "common/daemon_figures.h"
#include "common/instance_lock.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"
#include "radio/reply_bound.h"

namespace {

constexpr const char* SELF = "kemi_wlan_daemon_status_get";
// The status is the daemon's, whichever radio the request names.
constexpr const char* STATUS_IFNAME = "wlan0";

// Copies the whole status into text, or what fits and -1 after one line.
int statusCopy(const char* status, char* text, std::size_t size) {
  const std::size_t length = std::strlen(status);
  const std::size_t copied = std::min(length, size - 1);
  std::memcpy(text, status, copied);
  text[copied] = '\0';
  if (copied == length) return 0;
  printf("%s; the status (%d bytes) does not fit in %d ==> Abort!\n", SELF, static_cast<int>(length),
         static_cast<int>(size));
  return -1;
}

}  // namespace

extern "C" int kemi_wlan_daemon_status_get(char* text, size_t size) {
  if (text == nullptr || size == 0) {
    printf("%s; invalid input parameter ==> Abort!\n", SELF);
    return -1;
  }
  text[0] = '\0';
  // In the daemon's own process the status is at hand.
  if (kemi::instanceLockOwned() && kemi::daemonStatusBuild != nullptr) {
    static char own[kemi::BUFFER_TEXT_CAP];
    kemi::daemonStatusBuild(own, sizeof(own));
    return statusCopy(own, text, size);
  }
  if (is_kemi_wlan_daemon_process_exist() == 0) {
    printf("%s; kemi_wlan_daemon is not running ==> Abort!\n", SELF);
    return -1;
  }
  const long long deadline = kemi::monotonicMs() + kemi::publicReplyTimeoutMs();
  auto left = [deadline]() { return static_cast<int>(std::max(0LL, deadline - kemi::monotonicMs())); };
  char pid[16];
  snprintf(pid, sizeof(pid), "%d", static_cast<int>(getpid()));
  if (kemi_wlan_command_ended_socket_create(pid, STATUS_IFNAME) != 0) return -1;
  if (kemi::requestSend(kemi::STATUS_FUNCTION, pid, STATUS_IFNAME, nullptr, BUFFER_OBJECT_OUTPUT_GET_FUNC, 0, left()) !=
      0) {
    commandEndedSocketClose();
    return -1;
  }
  if (commandEndedSocketWaitBounded(kemi::STATUS_FUNCTION, STATUS_IFNAME, nullptr, left()) != 0) {
    printf("%s; no status from kemi_wlan_daemon ==> Abort!\n", SELF);
    return -1;
  }
  return statusCopy(statusReplyText(), text, size);
}
