// kemi_wlan_cli: run a WLAN function through kemi_wlan_daemon from a shell.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "help_objlist_sim.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// The common default of local IPC command-line tools.
constexpr int DEFAULT_TIMEOUT_SEC = 30;

FILE* results = stdout;

void usage(FILE* to) {
  fprintf(to,
          "usage: kemi_wlan_cli [options] FUNCTION IFNAME [NAME=VALUE ...]\n"
          "       kemi_wlan_cli [options] connect|up|disconnect IFNAME\n"
          "\n"
          "Runs the WLAN function FUNCTION on IFNAME through kemi_wlan_daemon, with the\n"
          "NAME=VALUE arguments as its input object, and prints its output object.\n"
          "\n"
          "  --local          run the function in this process, without the daemon\n"
          "  --output KIND    the output wanted: none (default), object, buffer, short\n"
          "  --up-required    refuse unless the radio has been marked up\n"
          "  --json           print the output object as one JSON object\n"
          "  --timeout SEC    wait at most SEC seconds for the daemon's reply (default 30)\n"
          "  -h, --help       this text\n"
          "\n"
          "Shortcuts: connect attaches IFNAME to hostapd or wpa_supplicant, up marks it\n"
          "up (both through the daemon when it runs), disconnect resets IFNAME in this\n"
          "process's own radio table.\n"
          "\n"
          "Output, when --output asks for one: one NAME=VALUE line per entry (newlines and backslashes in values as\n"
          "\\n and \\\\). Diagnostics go to standard error.\n"
          "Exit status: 0 success, 1 failure (QRV_FAILURE, no daemon, no reply in time),\n"
          "2 usage error.\n");
}

int usageError(const char* message) {
  fprintf(stderr, "kemi_wlan_cli: %s\n", message);
  usage(stderr);
  return EXIT_USAGE;
}

int plainEntryPrint(const char* name, const char* value, void*) {
  fprintf(results, "%s=", name);
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == '\n')
      fputs("\\n", results);
    else if (*p == '\\')
      fputs("\\\\", results);
    else
      fputc(*p, results);
  }
  fputc('\n', results);
  return 0;
}

void jsonStringPrint(const char* text) {
  fputc('"', results);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\')
      fprintf(results, "\\%c", *p);
    else if (*p == '\n')
      fputs("\\n", results);
    else if (*p < 0x20)
      fprintf(results, "\\u%04x", *p);
    else
      fputc(*p, results);
  }
  fputc('"', results);
}

int jsonEntryPrint(const char* name, const char* value, void* first) {
  if (!*static_cast<bool*>(first)) fputs(", ", results);
  *static_cast<bool*>(first) = false;
  jsonStringPrint(name);
  fputs(": ", results);
  jsonStringPrint(value);
  return 0;
}

void objectPrint(const HelpObjList* obj, bool json) {
  if (json) {
    bool first = true;
    fputc('{', results);
    help_objForEach(obj, jsonEntryPrint, &first);
    fputs("}\n", results);
  } else {
    help_objForEach(obj, plainEntryPrint, nullptr);
  }
}

bool outputCodeParse(const char* kind, uint32_t& code) {
  const struct {
    const char* name;
    uint32_t code;
  } kinds[] = {{"none", NON_BUFFER_OBJECT_OUTPUT_GET_FUNC},
               {"object", OBJECT_OUTPUT_GET_FUNC},
               {"buffer", BUFFER_OBJECT_OUTPUT_GET_FUNC},
               {"short", BUF_SHORT_OBJECT_OUTPUT_GET_FUNC}};
  for (const auto& k : kinds)
    if (std::strcmp(kind, k.name) == 0) {
      code = k.code;
      return true;
    }
  return false;
}

void waitExpired(int) {
  static const char message[] = "kemi_wlan_cli: no reply from kemi_wlan_daemon in time\n";
  (void)!write(2, message, sizeof(message) - 1);
  _exit(EXIT_FAILED);
}

int throughDaemon(const char* function, const char* ifname, HelpObjList* obj, uint32_t code, bool upRequired,
                  int timeoutSec) {
  if (!is_kemi_wlan_daemon_process_exist()) {
    fprintf(stderr, "kemi_wlan_cli: kemi_wlan_daemon is not running (--local runs the function here)\n");
    return -2;
  }
  // The bound covers the whole command: the request's connect and write too.
  signal(SIGALRM, waitExpired);
  alarm(static_cast<unsigned>(timeoutSec));
  char pid[16];
  snprintf(pid, sizeof(pid), "%d", static_cast<int>(getpid()));
  if (kemi_wlan_command_ended_socket_create(pid, ifname) != 0) {
    fprintf(stderr, "kemi_wlan_cli: cannot create the reply socket\n");
    return -2;
  }
  if (kemi_wlan_function_perform(function, pid, ifname, obj, code, 0, upRequired ? 1 : 0) != 0) {
    fprintf(stderr, "kemi_wlan_cli: cannot send the command to kemi_wlan_daemon\n");
    return -2;
  }
  const int result = kemi_wlan_command_ended_socket_wait(function, ifname, obj);
  alarm(0);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Results on standard output; the library's diagnostic lines on standard error.
  results = fdopen(dup(1), "w");
  dup2(2, 1);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  bool local = false;
  bool json = false;
  bool upRequired = false;
  uint32_t code = NON_BUFFER_OBJECT_OUTPUT_GET_FUNC;
  int timeoutSec = DEFAULT_TIMEOUT_SEC;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string opt = argv[i];
    if (opt == "-h" || opt == "--help") {
      usage(results);
      return EXIT_OK;
    } else if (opt == "--local") {
      local = true;
    } else if (opt == "--json") {
      json = true;
    } else if (opt == "--up-required") {
      upRequired = true;
    } else if (opt == "--output" && i + 1 < argc) {
      if (!outputCodeParse(argv[++i], code)) return usageError("--output takes none, object, buffer or short");
    } else if (opt == "--timeout" && i + 1 < argc) {
      char* end = nullptr;
      timeoutSec = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (*end != '\0' || timeoutSec <= 0) return usageError("--timeout takes a number of seconds above 0");
    } else {
      return usageError(("unknown option " + opt).c_str());
    }
  }
  if (argc - i < 2) return usageError("FUNCTION and IFNAME are required");
  const std::string function = argv[i];
  const char* ifname = argv[i + 1];

  std::unique_ptr<HelpObjList, void (*)(HelpObjList*)> owned(help_objCreate(), help_objFree);
  HelpObjList* obj = owned.get();
  if (obj == nullptr) {
    fprintf(stderr, "kemi_wlan_cli: out of memory\n");
    return EXIT_FAILED;
  }
  for (int a = i + 2; a < argc; ++a) {
    const char* eq = std::strchr(argv[a], '=');
    if (eq == nullptr || eq == argv[a]) return usageError("input entries are NAME=VALUE");
    const std::string name(argv[a], static_cast<size_t>(eq - argv[a]));
    if (help_objValueSet(obj, name.c_str(), eq + 1) != 0) return usageError("bad input entry name");
  }

  int result;
  if (function == "connect") {
    result = kemi_wlan_interface_connect(ifname, obj, code);
  } else if (function == "up") {
    result = kemi_wlan_interface_up_set(ifname, obj, code);
  } else if (function == "disconnect") {
    result = kemi_wlan_interface_disconnect(ifname);
  } else if (local) {
    result = kemi_wlan_function_perform(function.c_str(), "", ifname, obj, code, 1, 0);
  } else {
    result = throughDaemon(function.c_str(), ifname, obj, code, upRequired, timeoutSec);
    if (result == -2) return EXIT_FAILED;
  }
  if (result == 0 && code != NON_BUFFER_OBJECT_OUTPUT_GET_FUNC)
    objectPrint(obj, json);
  else if (result != 0)
    fprintf(stderr, "kemi_wlan_cli: %s on %s failed (%d)\n", function.c_str(), ifname, result);
  fflush(results);
  return result == 0 ? EXIT_OK : EXIT_FAILED;
}
