// SPDX-License-Identifier: MIT
// kemi_wlan_cli: running a WLAN function (through the daemon, or here with
// --local), and the radio commands connect, up and disconnect.
#include <unistd.h>

#include <cstring>

#include "bindings/platform_tables.h"
#include "base/text.h"
#include "channel/message.h"
#include "channel/reply_receiver.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_common.h"
#include "kemi_wlan_radio.h"
#include "tools/cli.h"

namespace cli {

namespace {

// The vendor function table has a row for function, as the dispatch finds
// it (the first row whose name begins with it); otherwise its line.
int functionKnown(const char* function, const char* ifname) {
  if (kemi_wlan_get_vendor(ifname) < 1) return fail(FAILED, "no vendor serves %s", ifname);
  const std::size_t length = std::strlen(function);
  for (const KemiWlanVendorFuncRow* row = kemi::vendorFunctionTableGet(); row != nullptr && row->name[0] != '\0';
       ++row) {
    if (row->function == nullptr) break;  // the dispatch stops there too
    if (std::strncmp(row->name, function, length) == 0) return OK;
  }
  return fail(FAILED, "no function '%s' for %s (see 'kemi_wlan_cli list %s')", function, ifname, ifname);
}

// This process's pid text and the reply socket path the library makes from it.
struct ReplySocket {
  char pid[16];
  char path[108];
  explicit ReplySocket(const char* ifname) {
    snprintf(pid, sizeof(pid), "%d", static_cast<int>(getpid()));
    snprintf(path, sizeof(path), "/var/run/kemi_command_ended_socket_%.5s_%s", ifname, pid);
  }
};

#ifdef KEMI_COMMAND_GROUP
constexpr const char* COMMAND_GROUP = KEMI_COMMAND_GROUP;
#else
constexpr const char* COMMAND_GROUP = "";
#endif

// The request's length when it is over the channel's cap (its sender would
// refuse it with a FATAL line), else 0.
int requestOverCap(const char* function, const char* pid, const char* ifname, HelpObjList* obj, std::uint32_t code) {
  const int objectSize = obj != nullptr ? objSerializedStringLengthGet(obj) : 0;
  if (objectSize < 0) return 0;
  char upRequired[] = "false";
  const std::string_view flags = kemi::flagsStringFromCode(code);
  char flagsString[64] = {};
  kemi::textCopy(flagsString, sizeof(flagsString), flags.data());
  const kemi::RequestFields fields{pid, function, ifname, flagsString, upRequired};
  const std::size_t length = kemi::requestLength(fields, static_cast<std::size_t>(objectSize));
  return length > MAX_COMMAND_BUF_SIZE ? static_cast<int>(length) : 0;
}

int daemonAbsent() {
  return fail(UNREACHABLE, "kemi_wlan_daemon is not running (--local acts in this process)");
}

// One command through the daemon, within the deadline: the reply socket, the
// request, the wait. OK; FAILED when its reply says QRV_FAILURE (no line);
// UNREACHABLE after its line.
int daemonCommandRun(int timeoutSec, const char* function, const char* ifname, HelpObjList* obj, std::uint32_t code,
                     bool upRequired) {
  const ReplySocket reply(ifname);
  deadlineSet(timeoutSec, reply.path);
  if (kemi_wlan_command_ended_socket_create(reply.pid, ifname) != 0) {
    // Where only root may write /var/run, only root can make one.
    if (geteuid() != 0)
      return fail(UNREACHABLE, "cannot make the reply socket %s: commands need root%s%s", reply.path,
                  COMMAND_GROUP[0] != '\0' ? " or the group " : "", COMMAND_GROUP);
    return fail(UNREACHABLE, "cannot make the reply socket %s", reply.path);
  }
  if (const int over = requestOverCap(function, reply.pid, ifname, obj, code); over > 0) {
    unlink(reply.path);
    return fail(USAGE, "the request would be %d bytes, over the cap of %d: a smaller input object", over,
                MAX_COMMAND_BUF_SIZE);
  }
  if (kemi_wlan_function_perform(function, reply.pid, ifname, obj, code, 0, upRequired ? 1 : 0) != 0) {
    unlink(reply.path);
    return fail(UNREACHABLE, "cannot send %s to kemi_wlan_daemon", function);
  }
  bool gone = false;
  const int result = commandEndedSocketWaitBounded(function, ifname, obj, -1, &gone);
  deadlineSet(0, nullptr);
  if (gone) return fail(UNREACHABLE, "the daemon stopped before it answered %s", function);
  return result == 0 ? OK : FAILED;
}

int throughDaemon(const Options& options, const char* function, const char* ifname, HelpObjList* obj) {
  if (!is_kemi_wlan_daemon_process_exist()) return daemonAbsent();
  const int status = daemonCommandRun(options.timeoutSec, function, ifname, obj, options.code, options.upRequired);
  if (status != FAILED) return status;
  return fail(FAILED, "%s on %s: QRV_FAILURE%s", function, ifname,
              options.upRequired ? " (with --up-required the radio must be marked up)" : "");
}

}  // namespace

int functionRun(const Options& options, const char* function, const char* ifname, char** entries, int count) {
  if (fieldsCheck(function, ifname) != OK) return USAGE;
  if (ifnameCheck(ifname) < 0) return UNKNOWN_IFNAME;
  int status = OK;
  // The bound counts from the command's start: reading the input is in it.
  if (!options.local) deadlineSet(options.timeoutSec, nullptr);
  HelpObjList* obj = objectBuild(options, entries, count, &status);
  if (obj == nullptr) return status;
  status = functionKnown(function, ifname);
  if (status == OK && options.local) {
    const int result = kemi_wlan_function_perform(function, "", ifname, obj, options.code, 1, 0);
    if (result != 0) status = fail(FAILED, "%s on %s returned %d", function, ifname, result);
  } else if (status == OK) {
    status = throughDaemon(options, function, ifname, obj);
  }
  // What the reply carries: the output object (a buffer is parsed into it);
  // nothing for --output none.
  if (status == OK && (options.json || options.code != NON_BUFFER_OBJECT_OUTPUT_GET_FUNC))
    objectPrint(obj, options.json);
  objectFree(obj);
  return status;
}

int radioCommandRun(const Options& options, const char* command, const char* ifname) {
  if (fieldsCheck(nullptr, ifname) != OK) return USAGE;
  if (ifnameCheck(ifname) < 0) return UNKNOWN_IFNAME;
  const bool daemon = is_kemi_wlan_daemon_process_exist() != 0;
  if (std::strcmp(command, "disconnect") == 0) {
    if (daemon)
      return fail(FAILED, "kemi_wlan_daemon has no disconnect command: %s stays as the daemon has it", ifname);
    return kemi_wlan_interface_disconnect(ifname) == 0 ? OK : fail(FAILED, "disconnect %s failed", ifname);
  }
  // Without the daemon the effect would end with this process.
  if (!daemon && !options.local) return daemonAbsent();
  const bool connect = std::strcmp(command, "connect") == 0;
  const char* function = connect ? "kemi_wlan_interface_connect" : "kemi_wlan_interface_up_set";
  // These carry no object: their output kind is none unless one is asked for.
  const uint32_t code = options.outputGiven ? options.code : NON_BUFFER_OBJECT_OUTPUT_GET_FUNC;
  // Through the daemon the CLI sends the daemon's own command, as the public
  // function would; the daemon makes the vendor's calls and traces them.
  if (daemon) {
    const int status = daemonCommandRun(options.timeoutSec, function, ifname, nullptr, code, true);
    if (status != FAILED) return status;
    // The daemon's connect fails for want of a service, as --local's does.
    char path[64];
    if (!controlPathFind(ifname, path))
      return fail(UNREACHABLE, "%s %s failed: no hostapd or wpa_supplicant control socket for %s", command, ifname,
                  ifname);
    return fail(FAILED, "%s %s failed (%d)", command, ifname, -1);
  }
  char path[64];
  if (!controlPathFind(ifname, path))
    return fail(UNREACHABLE, "no hostapd or wpa_supplicant control socket for %s", ifname);
  deadlineSet(options.timeoutSec, nullptr);
  const int result = connect ? kemi_wlan_interface_connect(ifname, nullptr, code)
                             : kemi_wlan_interface_up_set(ifname, nullptr, code);
  deadlineSet(0, nullptr);
  if (result == 0) return OK;
  return fail(FAILED, "%s %s failed (%d)", command, ifname, result);
}

}  // namespace cli
