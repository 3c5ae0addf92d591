// SPDX-License-Identifier: MIT
// Public radio functions: through the daemon when it runs, else in this process.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "base/clock.h"
#include "base/log_text.h"
#include "channel/reply_receiver.h"
#include "channel/request_sender.h"
#include "common/instance_lock.h"
#include "common/radio_table.h"
#include "common/vendor.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"
#include "radio/radio_connect.h"
#include "radio/reply_bound.h"

// A dropped request never gets a reply: the public functions stop waiting.
int kemi::publicReplyTimeoutMs() {
  const char* shorter = getenv("KEMI_WLAN_REPLY_TIMEOUT_MS");
  const long value = shorter != nullptr ? strtol(shorter, nullptr, 10) : 0;
  return value > 0 && value < PUBLIC_REPLY_TIMEOUT_MS ? static_cast<int>(value) : PUBLIC_REPLY_TIMEOUT_MS;
}

namespace {

constexpr int FATAL_LINE_UP_SET = 1275;
constexpr int FATAL_LINE_CONNECT = 1296;
constexpr int FATAL_LINE_REPORT = 1327;
constexpr int FATAL_LINE_CALLBACK = 1432;
constexpr int FATAL_LINE_DAEMON_START = 1455;

// After the trace-in: whether the vendor lookup lets the call go on. A missing
// vendor traces out -1; a fatal one has printed its line and skips the trace-out.
bool vendorFound(kemi::VendorStatus status, const char* self, const char* ifname, HelpObjList* obj) {
  if (status == kemi::VendorStatus::none) kemi_wlan_trace_out(self, ifname, obj, -1);
  return status == kemi::VendorStatus::found;
}

// Whether a daemon other than this process runs: code in the daemon's own
// process acts there, as a process without a daemon does, and never sends
// the daemon a request that it would have to answer itself.
bool otherDaemonRuns() { return !kemi::instanceLockOwned() && is_kemi_wlan_daemon_process_exist() != 0; }

// This process's pid: asked of the kernel once, and again after a fork.
pid_t processPid() {
  static pid_t pid = 0;
  static bool forkWatched = false;
  if (!forkWatched) {
    forkWatched = true;
    pthread_atfork(nullptr, nullptr, [] { pid = 0; });
  }
  if (pid == 0) pid = getpid();
  return pid;
}

// Connect and up-set: the daemon's own commands when it runs.
int radioCommandRun(const char* name, int fatalLine, const char* ifname, HelpObjList* obj, uint32_t flags) {
  // One bound for the whole call, from its start: each step takes what is left.
  const long long deadline = kemi::monotonicMs() + kemi::publicReplyTimeoutMs();
  auto left = [deadline]() { return static_cast<int>(std::max(0LL, deadline - kemi::monotonicMs())); };
  kemi_wlan_trace_in(name, ifname, obj);
  if (!vendorFound(kemi::vendorLookup(ifname, fatalLine, kemi::VendorNeeds::vendor, nullptr), name, ifname, obj))
    return -1;

  int result;
  if (otherDaemonRuns()) {
    char pid[16];
    snprintf(pid, sizeof(pid), "%d", static_cast<int>(processPid()));
    result = kemi_wlan_command_ended_socket_create(pid, ifname);
    if (result == 0) {
      if (kemi::requestSend(name, pid, ifname, obj, flags, 1, left()) == 0) {
        result = commandEndedSocketWaitBounded(name, ifname, obj, left()) == 0 ? 0 : -1;
      } else {
        // Giving up leaves no socket file behind.
        commandEndedSocketClose();
        result = -1;
      }
    }
  } else {
    // Asked twice: a daemon that came up meanwhile owns the radio.
    result = otherDaemonRuns() ? 0 : kemi_wlan_hostapd_event_attach(ifname);
    if (result == 0) result = kemi_wlan_function_perform(name, "", ifname, obj, flags, 1, 0);
  }
  kemi_wlan_trace_out(name, ifname, obj, result);
  return result;
}

int radioIndexFind(const char* self, const char* ifname) {
  const int index = interfaceIndexGet(ifname);
  printf("%s Entry; ifname= '%s'\n", self, kemi::LogText(ifname).c_str());
  if (index == -1) printf("%s; interfaceIndexGet (ifname= '%s') returned error ==> Abort!\n", self, kemi::LogText(ifname).c_str());
  return index;
}

// The traced call of one vendor operation: trace in, lookup, call, trace out.
template <typename Op, typename Call>
int vendorOperationTraced(const char* self, const char* ifname, const char* vendorIfname, Op KemiWlanVendorOps::*slot,
                          int fatalLine, Call call) {
  // The vendor's trace gets the name as it was given (NULL stays NULL); only
  // printed lines are escaped.
  kemi_wlan_trace_in(self, ifname, nullptr);
  Op op = nullptr;
  if (!vendorFound(kemi::vendorOperationGet(vendorIfname, slot, fatalLine, &op), self, ifname, nullptr)) return -1;
  const int result = call(op);
  kemi_wlan_trace_out(self, ifname, nullptr, result);
  return result;
}

}  // namespace

extern "C" {

int kemi_wlan_interface_connect(const char* ifname, HelpObjList* obj, uint32_t flags) {
  return radioCommandRun("kemi_wlan_interface_connect", FATAL_LINE_CONNECT, ifname, obj, flags);
}

int kemi_wlan_interface_up_set(const char* ifname, HelpObjList* obj, uint32_t flags) {
  return radioCommandRun("kemi_wlan_interface_up_set", FATAL_LINE_UP_SET, ifname, obj, flags);
}

int kemi_wlan_interface_disconnect(const char* ifname) {
  const char* self = "kemi_wlan_interface_disconnect";
  printf("%s Entry; ifname= '%s' (pid= %d)\n", self, kemi::LogText(ifname).c_str(), static_cast<int>(getpid()));
  if (fdHostapdReset(ifname) == -1) {
    printf("%s; fdHostapdReset failed, meaning that kemi_wlan_interface_connect (ifname= '%s') was not established "
           "==> cont...\n",
           self, kemi::LogText(ifname).c_str());
    return -1;
  }
  printf("%s Exit; ifname= '%s' (pid= %d)\n", self, kemi::LogText(ifname).c_str(), static_cast<int>(getpid()));
  return 0;
}

int kemi_wlan_hostapd_event_attach(const char* ifname) {
  const char* self = "kemi_wlan_hostapd_event_attach";
  const int index = radioIndexFind(self, kemi::LogText(ifname).c_str());
  if (index == -1) return -1;
  if (fdHostapdSet(ifname) == -1) {
    printf("%s; fdHostapdSet ERROR (ifname= '%s') failed ==> cont...\n", self, kemi::LogText(ifname).c_str());
    return -1;
  }
  if (radioInterface[index].fd == -1) {
    printf("%s; fd was NOT set yet ==> Abort!\n", self);
    return -1;
  }
  return 0;
}

int kemi_wlan_hostapd_event_detach(const char* ifname) {
  const char* self = "kemi_wlan_hostapd_event_detach";
  if (radioIndexFind(self, kemi::LogText(ifname).c_str()) == -1) return -1;
  if (fdHostapdReset(ifname) == -1) {
    printf("%s; fdHostapdReset ERROR (ifname= '%s') failed ==> cont...\n", self, kemi::LogText(ifname).c_str());
    return -1;
  }
  return 0;
}

int kemi_wlan_event_fd_get(const char* ifname, int* kemiEventFd) {
  const char* self = "kemi_wlan_event_fd_get";
  const int index = interfaceIndexGet(ifname);
  if (kemiEventFd == nullptr) {
    printf("%s; kemiEventFd (ifname= '%s') is NULL ==> Abort!\n", self, kemi::LogText(ifname).c_str());
    return -1;
  }
  if (index == -1) {
    printf("%s; interfaceIndexGet (ifname= '%s') returned error ==> Abort!\n", self, kemi::LogText(ifname).c_str());
    *kemiEventFd = -1;
    return -1;
  }
  if (radioInterface[index].fd == -1) {
    printf("%s; fd (radioInterface[%d].fd= %d) was NOT set yet (kemi_wlan_interface_connect was NOT called yet) ==> "
           "Abort!\n",
           self, index, -1);
    *kemiEventFd = -1;
    return -1;
  }
  *kemiEventFd = radioInterface[index].fd;
  return 0;
}

int kemi_wlan_report_process(const char* ifname) {
  return vendorOperationTraced("kemi_wlan_report_process", ifname, ifname, &KemiWlanVendorOps::reportProcess,
                               FATAL_LINE_REPORT, [&](auto op) { return op(ifname); });
}

int kemi_wlan_hostapd_callback_register(const char* ifname, kemi_wlan_hostapd_callback_t callback, void* context) {
  printf("%s Entry; ifname= '%s'\n", "kemi_wlan_hostapd_callback_register", kemi::LogText(ifname).c_str());
  return vendorOperationTraced("kemi_wlan_hostapd_callback_register", ifname, ifname,
                               &KemiWlanVendorOps::hostapdCallbackRegister, FATAL_LINE_CALLBACK,
                               [&](auto op) { return op(ifname, callback, context); });
}

int kemi_wlan_daemon_start(void) {
  return vendorOperationTraced("kemi_wlan_daemon_start", nullptr, "wlan0", &KemiWlanVendorOps::daemonStart,
                               FATAL_LINE_DAEMON_START, [](auto op) { return op(0, 0, 0); });
}

}  // extern "C"
