// SPDX-License-Identifier: MIT
// Stand-in for libkemiwlancommon.so: vendor 1 serving wlan0..wlan5 with
// in-memory radio state, a small vendor function table and operations
// 173..180. See sim/README.md.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "help_objlist_sim.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_common.h"
#include "kemi_wlan_sim.h"
#include "wpa_ctrl.h"

namespace {

// Simulates a vendor library for six radios held in memory. Callers reach it by two routes: named
// functions in the row table, which exchange data through a HelpObjList or a text buffer, and the
// operations record, which connects a radio to its control socket and reports its events. Both
// work on the shared radios array, so a status request shows whether socketGet has connected the
// radio. socketGet must succeed before reportProcess can deliver anything. The kemi_sim_ functions
// and environment variables alter tables and flags to provoke failures.
constexpr int RADIOS = 6;
constexpr std::size_t SHORT_BUFFER = 128;

// ctrl is the same pointer socketGet hands to its caller. interfaceReset and a further socketGet
// close it, after which the caller's copy must not be used.
struct SimRadio {
  char ssid[33] = "kemi";
  char channel[8] = "6";
  int vendor = 1;
  struct wpa_ctrl* ctrl = nullptr;
  kemi_wlan_hostapd_callback_t callback = nullptr;
  void* context = nullptr;
};

SimRadio radios[RADIOS];
bool trace = false;
// Indexed by operation number, so failOp[179] makes socketGet fail.
bool failOp[256] = {};
KemiSimProbeCall probeLast = {};
// Nothing reads its value; its address merely serves as a non-null mapperObjPtr.
int mapperObject = 0;

// Characters after the digit are not looked at, so "wlan3" and "wlan3x" both give 3. Callers must
// test for -1 before indexing radios.
int radioIndex(const char* ifname) {
  if (ifname == nullptr || std::strncmp(ifname, "wlan", 4) != 0 || ifname[4] < '0' || ifname[4] > '5') return -1;
  return ifname[4] - '0';
}

// The vendor functions are called as (ifname, obj, code) or, for 253..255, as
// (ifname, obj, buffer, code); decode which form reached us.
struct CallForm {
  char* buffer;
  uint32_t code;
};
CallForm callFormDecode(uintptr_t third, uintptr_t fourth) {
  const uint32_t code4 = static_cast<uint32_t>(fourth);
  // In the three-argument form the fourth value is meaningless and might happen to equal a buffer
  // code. A third value above 0xFFFF is therefore also required before it is taken as a pointer:
  // (ifname, obj, 5) gives no buffer and code 5.
  if ((code4 == BUF_SHORT_OBJECT_OUTPUT_GET_FUNC || code4 == BUFFER_OBJECT_OUTPUT_GET_FUNC ||
       code4 == BUFFER_TO_OBJECT_FUNC) &&
      third > 0xFFFF)
    return {reinterpret_cast<char*>(third), code4};
  return {nullptr, static_cast<uint32_t>(third)};
}

std::size_t bufferSize(uint32_t code) {
  return code == BUFFER_OBJECT_OUTPUT_GET_FUNC ? HOSTAPD_TO_KEMI_MSG_LENGTH : SHORT_BUFFER;
}

// Parses "name=value" lines of a buffer text into obj.
int bufferToObject(const char* text, HelpObjList* obj) {
  if (obj == nullptr) return -1;
  const char* pos = text;
  while (*pos != '\0') {
    const char* lineEnd = std::strchr(pos, '\n');
    const std::size_t length = lineEnd != nullptr ? static_cast<std::size_t>(lineEnd - pos) : std::strlen(pos);
    const char* eq = static_cast<const char*>(std::memchr(pos, '=', length));
    if (eq != nullptr) {
      char name[64] = {};
      char value[256] = {};
      std::memcpy(name, pos, std::min<std::size_t>(static_cast<std::size_t>(eq - pos), sizeof(name) - 1));
      std::memcpy(value, eq + 1, std::min<std::size_t>(length - static_cast<std::size_t>(eq - pos) - 1, sizeof(value) - 1));
      if (help_objValueSet(obj, name, value) != 0) return -1;
    }
    pos += length;
    if (*pos == '\n') ++pos;
  }
  return 0;
}

// Copies obj's entry into a radio field. A value that does not fit with its terminator is refused
// rather than cut: the 33-byte ssid field takes up to 32 characters. On failure the field is
// unchanged.
int valueSet(const char* ifname, HelpObjList* obj, const char* name, char* field, std::size_t size) {
  const int r = radioIndex(ifname);
  const char* value = obj != nullptr ? help_objValueGet(obj, name) : nullptr;
  if (r < 0 || value == nullptr || std::strlen(value) >= size) return -1;
  std::snprintf(field, size, "%s", value);
  return 0;
}

int valueGet(const char* ifname, HelpObjList* obj, const char* name, const char* field) {
  if (radioIndex(ifname) < 0 || obj == nullptr) return -1;
  return help_objValueSet(obj, name, field);
}

int ssidSet(const char* ifname, HelpObjList* obj, uintptr_t, uintptr_t) {
  const int r = radioIndex(ifname);
  // The index is tested here as well as in valueSet, because radios[r] is evaluated for the
  // arguments before valueSet runs.
  return r < 0 ? -1 : valueSet(ifname, obj, "ssid", radios[r].ssid, sizeof(radios[r].ssid));
}
int ssidGet(const char* ifname, HelpObjList* obj, uintptr_t, uintptr_t) {
  const int r = radioIndex(ifname);
  return r < 0 ? -1 : valueGet(ifname, obj, "ssid", radios[r].ssid);
}
int channelSet(const char* ifname, HelpObjList* obj, uintptr_t, uintptr_t) {
  const int r = radioIndex(ifname);
  return r < 0 ? -1 : valueSet(ifname, obj, "channel", radios[r].channel, sizeof(radios[r].channel));
}
int channelGet(const char* ifname, HelpObjList* obj, uintptr_t, uintptr_t) {
  const int r = radioIndex(ifname);
  return r < 0 ? -1 : valueGet(ifname, obj, "channel", radios[r].channel);
}

// A status report: a text for the buffer kinds, parsed back for 255.
int statusGet(const char* ifname, HelpObjList* obj, uintptr_t third, uintptr_t fourth) {
  const int r = radioIndex(ifname);
  if (r < 0) return -1;
  const CallForm form = callFormDecode(third, fourth);
  // For this code the buffer is input, so it is parsed into obj and the radio's state is not
  // consulted.
  if (form.buffer != nullptr && form.code == BUFFER_TO_OBJECT_FUNC) return bufferToObject(form.buffer, obj);
  char text[SHORT_BUFFER];
  std::snprintf(text, sizeof(text), "ifname=%s\nssid=%s\nchannel=%s\nstate=%s", ifname, radios[r].ssid,
                radios[r].channel, radios[r].ctrl != nullptr ? "ENABLED" : "DISABLED");
  if (form.buffer != nullptr) {
    std::snprintf(form.buffer, bufferSize(form.code), "%s", text);
    return 0;
  }
  // Without a buffer the same text is parsed into obj, so both forms report the same four fields.
  return bufferToObject(text, obj);
}

int alwaysFail(const char*, HelpObjList*, uintptr_t, uintptr_t) { return -1; }

// Starts a child, as vendor code does with popen or system, and reports what
// it inherited: "SigBlk=<mask>\nSigIgn=<mask>" (hex, as /proc shows them).
int childSignals(const char*, HelpObjList* obj, uintptr_t third, uintptr_t fourth) {
  const CallForm form = callFormDecode(third, fourth);
  if (form.buffer != nullptr && form.code == BUFFER_TO_OBJECT_FUNC) return bufferToObject(form.buffer, obj);
  FILE* child = popen("cat /proc/self/status", "r");
  if (child == nullptr) return -1;
  char text[SHORT_BUFFER] = {};
  char line[256];
  // Reads to the end even once both masks are found, so that cat is not stopped by a closed pipe
  // and pclose can report its real exit status.
  while (std::fgets(line, sizeof(line), child) != nullptr) {
    char name[16];
    char mask[32];
    if (std::sscanf(line, "%15[^:]:%31s", name, mask) != 2) continue;
    if (std::strcmp(name, "SigBlk") != 0 && std::strcmp(name, "SigIgn") != 0) continue;
    const std::size_t used = std::strlen(text);
    // Appends after what is already there, putting a newline between the two masks but none at the
    // end.
    std::snprintf(text + used, sizeof(text) - used, "%s%s=%s", used != 0 ? "\n" : "", name, mask);
  }
  if (pclose(child) != 0) return -1;
  if (form.buffer != nullptr) {
    std::snprintf(form.buffer, bufferSize(form.code), "%s", text);
    return 0;
  }
  return bufferToObject(text, obj);
}

// What a program the command starts finds of NOTIFY_SOCKET: the entry
// "notify_socket" (empty when it has none).
int childEnvironment(const char*, HelpObjList* obj, uintptr_t, uintptr_t) {
  FILE* child = popen("printenv NOTIFY_SOCKET", "r");
  if (child == nullptr) return -1;
  char value[256] = {};
  // printenv prints nothing for an unset variable, which leaves the value empty. Its exit status
  // is non-zero then, so pclose's result is not treated as a failure.
  if (std::fgets(value, sizeof(value), child) == nullptr) value[0] = '\0';
  pclose(child);
  value[std::strcspn(value, "\n")] = '\0';
  return help_objValueSet(obj, "notify_socket", value);
}

// The vendor's own part of connect and up-set, run when a process acts
// without the daemon.
int radioCommand(const char* ifname, HelpObjList*, uintptr_t, uintptr_t) { return radioIndex(ifname) < 0 ? -1 : 0; }

// A vendor function that calls a public function of the module, as the real
// library may from inside the daemon: up-set on its own radio.
int publicUpSet(const char* ifname, HelpObjList*, uintptr_t, uintptr_t) {
  using UpSet = int (*)(const char*, HelpObjList*, uint32_t);
  // Looked up at run time in the whole process, so this library needs no link to the module; a
  // process that does not export the name gets -1.
  const auto upSet = reinterpret_cast<UpSet>(dlsym(RTLD_DEFAULT, "kemi_wlan_interface_up_set"));
  return upSet != nullptr ? upSet(ifname, nullptr, 0) : -1;
}

// A child the command forks calls the public up-set and writes its result
// to /tmp/forked_up_set; the command does not wait for it.
int forkedUpSet(const char* ifname, HelpObjList*, uintptr_t, uintptr_t) {
  const pid_t child = fork();
  if (child < 0) return -1;
  // The parent returns success at once, so the result file may not exist yet when the command is
  // finished.
  if (child > 0) return 0;
  char result[16];
  const int length = std::snprintf(result, sizeof(result), "%d\n", publicUpSet(ifname, nullptr, 0, 0));
  FILE* out = std::fopen("/tmp/forked_up_set", "w");
  if (out != nullptr) {
    std::fwrite(result, 1, static_cast<std::size_t>(length), out);
    std::fclose(out);
  }
  // Ends the child without running exit handlers or flushing stdio buffers copied from the parent,
  // which would otherwise be written twice. The result file was already flushed by fclose.
  _exit(0);
}

int slowOperation(const char*, HelpObjList* obj, uintptr_t, uintptr_t) {
  const char* ms = obj != nullptr ? help_objValueGet(obj, "ms") : nullptr;
  const long wait = ms != nullptr ? std::strtol(ms, nullptr, 10) : 3000;
  // With until=PATH it ends as soon as that file is there (ms its bound), so
  // that a test holds the daemon busy for as long as its own steps take.
  if (const char* path = obj != nullptr ? help_objValueGet(obj, "until") : nullptr) {
    printf("sim: slow operation waits for %s\n", path);
    fflush(stdout);
    for (long waited = 0; waited < wait && access(path, F_OK) != 0; waited += 2) usleep(2000);
    return 0;
  }
  // To a deadline: signals that interrupt the sleep do not stretch it.
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += wait / 1000;
  until.tv_nsec += (wait % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec++;
    until.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
  // The record of what ran, for a caller that names its command.
  if (const char* tag = obj != nullptr ? help_objValueGet(obj, "tag") : nullptr) printf("sim: slow operation ran tag= %s\n", tag);
  return 0;
}

// Read through kemi_sim_status_seen, so a test can check whether a status request reached the
// vendor table.
int statusSeenCount = 0;
int statusSeen(const char*, HelpObjList*, uintptr_t, uintptr_t) {
  statusSeenCount++;
  printf("sim: the vendor was handed kemi_wlan_daemon_status\n");
  return 0;
}

// Records how it was called; its input object steers its output:
// "fill" writes that many 'x' into the buffer, "unterminated" fills all of it
// with no terminator, "text" writes that text,
// "result" is returned (default 0). Code 255 stores the buffer as "parsed".
int testProbe(const char*, HelpObjList* obj, uintptr_t third, uintptr_t fourth) {
  const CallForm form = callFormDecode(third, fourth);
  probeLast.calls++;
  probeLast.code = form.code;
  probeLast.hadBuffer = form.buffer != nullptr;
  probeLast.bufferCleared = 0;
  probeLast.bufferStart[0] = '\0';
  if (form.buffer != nullptr) {
    // Output buffers are at least 128 bytes; a 255 text has its own length.
    if (form.code != BUFFER_TO_OBJECT_FUNC) {
      probeLast.bufferCleared = 1;
      for (std::size_t i = 0; i < SHORT_BUFFER; ++i)
        if (form.buffer[i] != '\0') probeLast.bufferCleared = 0;
    }
    std::snprintf(probeLast.bufferStart, sizeof(probeLast.bufferStart), "%s", form.buffer);
  }
  const char* result = obj != nullptr ? help_objValueGet(obj, "result") : nullptr;
  const int ret = result != nullptr ? static_cast<int>(std::strtol(result, nullptr, 10)) : 0;
  if (form.buffer != nullptr && form.code == BUFFER_TO_OBJECT_FUNC) {
    if (obj != nullptr) help_objValueSet(obj, "parsed", form.buffer);
    // A buffer "result=N" parses to the result N.
    if (std::strncmp(form.buffer, "result=", 7) == 0) return static_cast<int>(std::strtol(form.buffer + 7, nullptr, 10));
    return ret;
  }
  if (form.buffer != nullptr) {
    const std::size_t size = bufferSize(form.code);
    const char* fill = obj != nullptr ? help_objValueGet(obj, "fill") : nullptr;
    const char* text = obj != nullptr ? help_objValueGet(obj, "text") : nullptr;
    const char* unterminated = obj != nullptr ? help_objValueGet(obj, "unterminated") : nullptr;
    if (unterminated != nullptr) {
      std::memset(form.buffer, 'x', size);  // the whole buffer, no terminator
    } else if (fill != nullptr) {
      std::size_t n = static_cast<std::size_t>(std::strtoul(fill, nullptr, 10));
      if (n > size - 1) n = size - 1;
      std::memset(form.buffer, 'x', n);
      form.buffer[n] = '\0';
    } else if (text != nullptr) {
      std::snprintf(form.buffer, size, "%s", text);
    }
  } else if (obj != nullptr) {
    char code[16];
    std::snprintf(code, sizeof(code), "%u", form.code);
    help_objValueSet(obj, "seen_code", code);
  }
  return ret;
}

template <typename F>
KemiWlanVendorFunction asRow(F* function) {
  return reinterpret_cast<KemiWlanVendorFunction>(function);
}

// Order matters because lookup is by prefix and the first match wins. The empty name closes the
// table, and the leading null row is normally skipped by starting at table[1].
KemiWlanVendorFuncRow table[] = {
    {"kemi_wlan_null_row", nullptr},
    {"kemi_wlan_ssid_set", asRow(ssidSet)},
    {"kemi_wlan_ssid_get", asRow(ssidGet)},
    {"kemi_wlan_channel_set", asRow(channelSet)},
    {"kemi_wlan_channel_get", asRow(channelGet)},
    {"kemi_wlan_status_get", asRow(statusGet)},
    {"kemi_wlan_always_fail", asRow(alwaysFail)},
    {"kemi_wlan_slow_operation", asRow(slowOperation)},
    {"kemi_wlan_test_probe", asRow(testProbe)},
    {"kemi_wlan_child_signals", asRow(childSignals)},
    {"kemi_wlan_child_environment", asRow(childEnvironment)},
    {"kemi_wlan_public_up_set", asRow(publicUpSet)},
    {"kemi_wlan_forked_up_set", asRow(forkedUpSet)},
    {"kemi_wlan_interface_connect", asRow(radioCommand)},
    {"kemi_wlan_interface_up_set", asRow(radioCommand)},
    // A trap: the dispatch takes the first row that begins with the name
    // asked, so a status request handed to the vendor lands here.
    {"kemi_wlan_daemon_status_seen", asRow(statusSeen)},
    {"", nullptr},
};

// Operations.
int daemonStart(int, int, int) {
  if (failOp[173]) return -1;
  if (trace) printf("sim: daemon start\n");
  return 0;
}

int interfaceSet(const char* ifname, int, int) { return failOp[175] || radioIndex(ifname) < 0 ? -1 : 0; }

int interfaceReset(const char* ifname, int, int) {
  const int r = radioIndex(ifname);
  if (failOp[176] || r < 0) return -1;
  wpa_ctrl_close(radios[r].ctrl);
  radios[r].ctrl = nullptr;
  return 0;
}

// Stored per radio and called by reportProcess with the same context. A null callback leaves
// events printed but not passed on.
int callbackRegister(const char* ifname, kemi_wlan_hostapd_callback_t callback, void* context) {
  const int r = radioIndex(ifname);
  if (failOp[177] || r < 0) return -1;
  radios[r].callback = callback;
  radios[r].context = context;
  return 0;
}

// The platform's library finds the module's names at run time too: one of
// each group, resolved in the process as a vendor plug-in would.
bool exportsResolve() {
  for (const char* name : {"wpa_ctrl_request", "os_strlcpy", "kemi_wlan_event_fd_get"}) {
    if (dlsym(RTLD_DEFAULT, name) == nullptr) {
      printf("sim: export '%s' not found\n", name);
      return false;
    }
  }
  return true;
}

// Opens the radio's control connection at the socket file that exists.
int socketGet(const char* ifname, struct wpa_ctrl** handle) {
  const int r = radioIndex(ifname);
  if (failOp[179] || r < 0 || handle == nullptr || !exportsResolve()) return -1;
  // The former connection is closed and forgotten first, so a failed open leaves the radio
  // disconnected and *handle null.
  wpa_ctrl_close(radios[r].ctrl);
  radios[r].ctrl = nullptr;
  char path[64];
  std::snprintf(path, sizeof(path), "/var/run/hostapd/%s", ifname);
  // The hostapd socket is preferred; the wpa_supplicant path is tried when that file is absent.
  if (access(path, F_OK) != 0) std::snprintf(path, sizeof(path), "/var/run/wpa_supplicant/%s", ifname);
  radios[r].ctrl = wpa_ctrl_open(path);
  *handle = radios[r].ctrl;
  return radios[r].ctrl != nullptr ? 0 : -1;
}

// Reads every datagram waiting on the radio's connection, one line each.
int reportProcess(const char* ifname) {
  const int r = radioIndex(ifname);
  if (failOp[180] || r < 0 || radios[r].ctrl == nullptr) return -1;
  int events = 0;
  while (wpa_ctrl_pending(radios[r].ctrl) == 1) {
    char event[4096];
    // One byte is kept for the terminator that is written after the event. A single trailing
    // newline is removed before printing and calling back.
    size_t length = sizeof(event) - 1;
    if (wpa_ctrl_recv(radios[r].ctrl, event, &length) != 0) break;
    event[length] = '\0';
    if (length > 0 && event[length - 1] == '\n') event[--length] = '\0';
    printf("sim: report ifname= '%s' event= '%s'\n", ifname, event);
    if (radios[r].callback != nullptr) radios[r].callback(ifname, event, length, radios[r].context);
    events++;
  }
  // Returning 0 needs at least one event; a call that finds nothing waiting returns -1, as does
  // one on an unconnected radio.
  return events > 0 ? 0 : -1;
}

// Builds a fresh record with unassigned operations null. kemi_sim_controls_reset uses it to undo
// kemi_sim_op_drop.
KemiWlanVendorOps opsDefault() {
  KemiWlanVendorOps o = {};
  o.daemonStart = daemonStart;
  o.hostapdInterfaceSet = interfaceSet;
  o.hostapdInterfaceReset = interfaceReset;
  o.hostapdCallbackRegister = callbackRegister;
  o.hostapdSocketGet = socketGet;
  o.reportProcess = reportProcess;
  return o;
}
KemiWlanVendorOps ops = opsDefault();

bool envOn(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Calls apply for each number of a comma-separated list.
template <typename Apply>
void numbersEach(const char* list, Apply apply) {
  for (const char* pos = list; pos != nullptr && *pos != '\0';) {
    char* end = nullptr;
    const long n = std::strtol(pos, &end, 10);
    if (end == pos) break;
    apply(n);
    pos = *end == ',' ? end + 1 : end;
  }
}

}  // namespace

extern "C" {

// The index is the vendor number, so a radio set to another vendor finds no operations here.
KemiWlanVendorOps* kemi_wlan_vendor_ops[RADIOS] = {nullptr, &ops, nullptr, nullptr, nullptr, nullptr};
KemiWlanVendorFuncRow* kemi_wlan_vendor_func_vs_name = &table[1];
void* mapperObjPtr = nullptr;
uint16_t unkemi_wlan_common_6xLogLevel = 0;
uint16_t unkemi_wlan_common_6xLogType = 0;

// An unknown name gives 0, which has no operations record.
int kemi_wlan_get_vendor(const char* ifname) {
  const int r = radioIndex(ifname);
  return r < 0 ? 0 : radios[r].vendor;
}

int kemi_wlan_trace_in(const char* name, const char* ifname, HelpObjList*) {
  if (trace) printf(ifname != nullptr ? "sim: trace_in name= '%s' ifname= '%s'\n" : "sim: trace_in name= '%s' ifname= NULL\n", name, ifname);
  return 0;
}

int kemi_wlan_trace_out(const char* name, const char* ifname, HelpObjList*, int result) {
  if (trace) {
    if (ifname != nullptr) printf("sim: trace_out name= '%s' ifname= '%s' result= %d\n", name, ifname, result);
    else printf("sim: trace_out name= '%s' ifname= NULL result= %d\n", name, result);
  }
  return 0;
}

int kemiWlanMapperReload(int radioIndexValue) {
  if (trace) printf("sim: kemiWlanMapperReload index= %d\n", radioIndexValue);
  return 0;
}

int kemiWlanFailSafeLoad(void) {
  mapperObjPtr = &mapperObject;
  if (trace) printf("sim: kemiWlanFailSafeLoad\n");
  return 0;
}

// Points at the live record, so later probe calls and a reset change what the caller sees.
const KemiSimProbeCall* kemi_sim_probe_last(void) { return &probeLast; }
void kemi_sim_probe_reset(void) { probeLast = KemiSimProbeCall{}; }

void kemi_sim_vendor_set(const char* ifname, int vendor) {
  const int r = radioIndex(ifname);
  if (r >= 0) radios[r].vendor = vendor;
}

// Hides or restores the pointer alone; operations dropped from ops stay dropped.
void kemi_sim_ops_record_set(int present) { kemi_wlan_vendor_ops[1] = present ? &ops : nullptr; }

void kemi_sim_op_drop(int slot) {
  // Treats the record as an array of function pointers, which holds as long as it has no other
  // kind of member. The slot is the pointer's position, and a number outside the record is
  // ignored.
  auto* slots = reinterpret_cast<KemiWlanVendorOperation*>(&ops);
  if (slot >= 0 && static_cast<std::size_t>(slot) < sizeof(ops) / sizeof(KemiWlanVendorOperation)) slots[slot] = nullptr;
}

void kemi_sim_op_fail(int slot, int fail) {
  if (slot >= 0 && slot < 256) failOp[slot] = fail != 0;
}

void kemi_sim_null_row_set(int on) {
  kemi_wlan_vendor_func_vs_name = on ? &table[0] : &table[1];
}

void kemi_sim_trace_set(int on) { trace = on != 0; }

int kemi_sim_status_seen(void) { return statusSeenCount; }

// Restores operations, rows, failures, vendors and tracing. SSIDs, channels, connections,
// callbacks, the probe record and the status count are kept, so a test that depends on them must
// set them itself.
void kemi_sim_controls_reset(void) {
  ops = opsDefault();
  kemi_sim_ops_record_set(1);
  kemi_sim_null_row_set(0);
  for (bool& fail : failOp) fail = false;
  for (auto& radio : radios) radio.vendor = 1;
  trace = false;
}

}  // extern "C"

namespace {
// Applies the environment's settings when the library is loaded, so a process can be started with
// a fault in place without calling the kemi_sim_ functions.
__attribute__((constructor)) void controlsLoad() {
  trace = envOn("KEMI_SIM_TRACE");
  if (envOn("KEMI_SIM_MAPPER_LOADED")) mapperObjPtr = &mapperObject;
  if (envOn("KEMI_SIM_NO_OPS")) kemi_sim_ops_record_set(0);
  if (envOn("KEMI_SIM_NULL_ROW")) kemi_sim_null_row_set(1);
  numbersEach(std::getenv("KEMI_SIM_DROP_OP"), [](long n) { kemi_sim_op_drop(static_cast<int>(n)); });
  numbersEach(std::getenv("KEMI_SIM_FAIL_OP"), [](long n) { kemi_sim_op_fail(static_cast<int>(n), 1); });
  if (const char* level = std::getenv("KEMI_SIM_LOG_LEVEL"))
    unkemi_wlan_common_6xLogLevel = static_cast<uint16_t>(std::strtoul(level, nullptr, 10));
  if (const char* type = std::getenv("KEMI_SIM_LOG_TYPE"))
    unkemi_wlan_common_6xLogType = static_cast<uint16_t>(std::strtoul(type, nullptr, 10));
  // "wlan1=0,wlan2=6"
  if (const char* vendors = std::getenv("KEMI_SIM_VENDOR")) {
    // For "wlan1=0,wlan2=6" the first pass copies wlan1, reads 0 and moves past the comma; the
    // second sets wlan2 to 6. A part without '=' ends the walk, and kemi_sim_vendor_set ignores
    // unknown radios.
    for (const char* pos = vendors; *pos != '\0';) {
      const char* eq = std::strchr(pos, '=');
      if (eq == nullptr) break;
      char name[8] = {};
      std::memcpy(name, pos, std::min<std::size_t>(static_cast<std::size_t>(eq - pos), sizeof(name) - 1));
      char* end = nullptr;
      kemi_sim_vendor_set(name, static_cast<int>(std::strtol(eq + 1, &end, 10)));
      pos = *end == ',' ? end + 1 : end;
    }
  }
}
}  // namespace
