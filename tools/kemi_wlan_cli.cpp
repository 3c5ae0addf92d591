// SPDX-License-Identifier: MIT
// kemi_wlan_cli: WLAN functions, the radios and their control sockets from a
// shell. main parses the options and dispatches to a subcommand.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kemi_wlan_channel.h"
#include "tools/cli.h"

namespace {

// Sets up the output streams, parses the options into one Options value and hands the remaining
// words to one subcommand, whose return value becomes the exit status unless the results cannot be
// written. The streams come first, because help, version and status text all go to cli::results, a
// stream on a duplicate of the original descriptor 1. Descriptor 1 itself then leads to standard
// error. Usage errors return before a subcommand starts, and main checks last that the results
// were written.
constexpr const char* USAGE =
    "usage: kemi_wlan_cli [options] FUNCTION IFNAME [NAME=VALUE ...]\n"
    "       kemi_wlan_cli [options] connect|up|disconnect IFNAME\n"
    "       kemi_wlan_cli [options] list [IFNAME]\n"
    "       kemi_wlan_cli [options] ctrl IFNAME COMMAND [ARG ...]\n"
    "       kemi_wlan_cli [options] events IFNAME [--count N]\n"
    "       kemi_wlan_cli [options] notify up [IFNAME ...] | notify down\n"
    "       kemi_wlan_cli [options] status\n"
    "\n"
    "Runs the WLAN function FUNCTION on IFNAME through kemi_wlan_daemon, with the\n"
    "NAME=VALUE arguments (or --object) as its input object, and prints its output.\n"
    "connect attaches IFNAME to hostapd or wpa_supplicant and up marks it up, both\n"
    "in the daemon; list prints the vendor's function names (for wlan0 by default);\n"
    "ctrl sends one command to the radio's hostapd or wpa_supplicant control socket\n"
    "and prints the reply (a FAIL or UNKNOWN COMMAND reply fails it); events prints\n"
    "the radio's events as they come, until interrupted, --count events or the end\n"
    "of a --timeout given, on a connection of its own. notify tells the daemon\n"
    "(the process holding its lock) that a wireless service came up, once the named\n"
    "radios' control sockets are there (10 s at most), or went down. status prints\n"
    "the daemon's own figures (its radios, counters and limits), NAME=VALUE a line.\n"
    "\n"
    "  --local           act in this process, without the daemon\n"
    "  --output KIND     the output wanted: object (default), none, buffer, short\n"
    "  --object TEXT     the input object as the object-list library's text; - reads it\n"
    "                    from standard input\n"
    "  --object-json TEXT  the input object as one flat JSON object of strings, the\n"
    "                    form --json prints; - reads it from standard input\n"
    "  --up-required     refuse unless the radio has been marked up\n"
    "  --json            print JSON: the output object ({} when empty), the list as an\n"
    "                    array, one object a line for events; bytes that are not UTF-8\n"
    "                    as \\udcXX\n"
    "  --timeout SEC     wait at most SEC seconds (1..86400, default 30)\n"
    "  --count N         events: stop after N events\n"
    "  -h, --help        this text\n"
    "      --version     the version\n"
    "\n"
    "Options may stand anywhere; -- ends them. The output object is printed one\n"
    "NAME=VALUE a line (newlines and backslashes as \\n and \\\\); diagnostics go to\n"
    "standard error.\n"
    "\n"
    "Exit status: 0 success; 1 the function answered QRV_FAILURE or failed; 2 usage;\n"
    "3 the daemon (or the control socket) is not running or cannot be reached; 4 no\n"
    "reply in time (events: a --timeout given ended the watch); 5 unknown\n"
    "interface; 6 events: the radio's control peer went away or was replaced. A\n"
    "result that cannot be written (a full disk, a closed pipe) ends with 1.\n";

// Returns the usage status, so a caller can report and leave in one statement. The attribute has
// the compiler check the arguments against the format; callers with fixed text pass it through
// "%s".
__attribute__((format(printf, 1, 2))) int usageError(const char* format, ...) {
  fputs("kemi_wlan_cli: ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputs("\ntry 'kemi_wlan_cli --help'\n", stderr);
  // The cli:: is needed, since plain USAGE here is the help text above.
  return cli::USAGE;
}

// A whole number from low to high, or false.
bool numberParse(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  // strtol reports overflow only through errno, hence the reset before it. end == text means no
  // digits, as for an empty word, and a leftover character rejects input such as 30s. value is
  // overwritten even when the answer is false.
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

// The whole word must match, so "buf" is refused; an unknown kind leaves code as it was.
bool outputCodeParse(const char* kind, std::uint32_t& code) {
  const struct {
    const char* name;
    std::uint32_t code;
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

// Starting at 256 keeps these ids clear of the characters getopt_long also returns: 'h', ':' and
// '?'.
enum OptionId { LOCAL = 256, OUTPUT, OBJECT, OBJECT_JSON, UP_REQUIRED, JSON, TIMEOUT, COUNT, VERSION };

// Results on standard output; the library's diagnostic lines on standard
// error. A closed standard output takes the results nowhere, and a command
// that has any then fails.
bool resultsOpen() {
  const bool reaches = fcntl(1, F_GETFD) != -1;
  if (!reaches) {
    // /dev/null takes descriptor 1, so that nothing opened later gets it.
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // open takes the lowest free descriptor, which is normally 1 itself here; only a higher one
    // has to be moved.
    if (nowhere > 1) {
      dup2(nowhere, 1);
      close(nowhere);
    }
  }
  // The duplicate keeps the way to the real output after main has pointed descriptor 1 elsewhere.
  // If dup or fdopen fails, results is null, and main must test that before anything is printed.
  const int out = dup(1);
  cli::results = out >= 0 ? fdopen(out, "w") : nullptr;
  return reaches;
}

int commandRun(int argc, char** argv) {

  // With a null flag pointer in each row, getopt_long returns the row's last field, which the
  // switch below tests. The row of zeros ends the table.
  static const struct option LONG_OPTIONS[] = {
      {"local", no_argument, nullptr, LOCAL},        {"output", required_argument, nullptr, OUTPUT},
      {"object", required_argument, nullptr, OBJECT}, {"up-required", no_argument, nullptr, UP_REQUIRED},
      {"object-json", required_argument, nullptr, OBJECT_JSON},
      {"json", no_argument, nullptr, JSON},           {"timeout", required_argument, nullptr, TIMEOUT},
      {"count", required_argument, nullptr, COUNT},   {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, VERSION},     {nullptr, 0, nullptr, 0},
  };
  cli::Options options;
  // Keeps getopt_long from printing its own messages. The leading ':' in ":h" makes a missing
  // value come back as ':' and not as '?', so the two errors can be told apart.
  opterr = 0;
  for (;;) {
    const int previous = optind;
    const int id = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr);
    if (id == -1) break;
    long number = 0;
    switch (id) {
      // Options act in order: a bad option before --help is still an error, while one after it is
      // not looked at.
      case 'h':
        fputs(USAGE, cli::results);
        return cli::OK;
      case VERSION:
        fprintf(cli::results, "kemi_wlan_cli %s\n", KEMI_VERSION);
        return cli::OK;
      case LOCAL:
        options.local = true;
        break;
      case JSON:
        options.json = true;
        break;
      case UP_REQUIRED:
        options.upRequired = true;
        break;
      case OBJECT:
        // This points into argv and is not a copy; when the option is repeated, the last one wins.
        options.objectText = optarg;
        break;
      case OBJECT_JSON:
        options.objectJson = optarg;
        break;
      case OUTPUT:
        if (!outputCodeParse(optarg, options.code))
          return usageError("--output takes none, object, buffer or short, not '%s'", optarg);
        // Lets radioCommandRun tell a requested kind from the default in code: without --output it
        // uses the "none" kind.
        options.outputGiven = true;
        break;
      case TIMEOUT:
        if (!numberParse(optarg, 1, 86400, number))
          return usageError("--timeout takes a number of seconds from 1 to 86400, not '%s'", optarg);
        options.timeoutSec = static_cast<int>(number);
        options.timeoutGiven = true;
        break;
      case COUNT:
        if (!numberParse(optarg, 1, 1000000000L, number))
          return usageError("--count takes a number of events from 1, not '%s'", optarg);
        options.count = number;
        break;
      case ':':
        return usageError("option '%s' needs a value", argv[optind - 1]);
      default:
        // A finished word has moved optind on, so --bogus is at optind - 1. Within a cluster such
        // as -xy, optind has not moved yet and the word is still at previous.
        return usageError("unknown option '%s'", argv[previous < optind ? optind - 1 : previous]);
    }
  }

  // getopt_long moves the plain words behind the options, so options may follow the command. A
  // word beginning with '-' that is meant for the command needs -- before it.
  char** args = argv + optind;
  const int count = argc - optind;
  if (count < 1) return usageError("%s", "FUNCTION and IFNAME are required");
  const char* command = args[0];
  int status;
  // These names are compared before the word is taken as a function name, so a vendor function
  // with one of these names could not be run from here. count includes the command word itself.
  if (std::strcmp(command, "list") == 0) {
    if (count > 2) return usageError("%s", "list takes at most one IFNAME");
    status = cli::functionsList(options, count == 2 ? args[1] : "wlan0");
  } else if (std::strcmp(command, "ctrl") == 0) {
    if (count < 3) return usageError("%s", "ctrl takes IFNAME and a COMMAND");
    // For "ctrl wlan0 SET a b" count is 5, and the three words from SET on are passed.
    status = cli::ctrlCommand(options, args[1], args + 2, count - 2);
  } else if (std::strcmp(command, "status") == 0) {
    if (count != 1) return usageError("%s", "status takes nothing more");
    status = cli::statusShow(options);
  } else if (std::strcmp(command, "notify") == 0) {
    if (count < 2) return usageError("%s", "notify takes up [IFNAME ...] or down");
    status = cli::notifySend(options, args[1], args + 2, count - 2);
  } else if (std::strcmp(command, "events") == 0) {
    if (count != 2) return usageError("%s", "events takes one IFNAME");
    status = cli::eventsWatch(options, args[1]);
  } else if (std::strcmp(command, "connect") == 0 || std::strcmp(command, "up") == 0 ||
             std::strcmp(command, "disconnect") == 0) {
    if (count != 2) return usageError("%s takes one IFNAME", command);
    // The three commands share one function, which compares the word again to choose between them.
    status = cli::radioCommandRun(options, command, args[1]);
  } else {
    if (count < 2) return usageError("%s", "FUNCTION and IFNAME are required");
    status = cli::functionRun(options, command, args[1], args + 2, count - 2);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  cli::deadlineBegin();
  // A closed pipe is a failed write, not the end of the process.
  signal(SIGPIPE, SIG_IGN);
  const bool resultsReach = resultsOpen();
  if (cli::results == nullptr) return cli::fail(cli::FAILED, "%s", "standard output cannot be opened");
  // Has to follow resultsOpen, which duplicates the original descriptor 1. From here on, anything
  // printed to stdout lands on standard error and cannot mix with the results.
  dup2(2, 1);
  // Line buffering makes each stdout line appear as it ends, even when standard error is a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int status = commandRun(argc, argv);
  // A result that did not reach its reader is no success.
  errno = 0;
  // ftell tells whether anything was written to the stream, so a command that printed nothing
  // keeps its own status even with standard output closed.
  if (!resultsReach && ftell(cli::results) > 0)
    return cli::fail(cli::FAILED, "%s", "cannot write the results: standard output is closed");
  // Short output may sit in the buffer until this flush, so a full disk may show only now; ferror
  // also catches a write that failed earlier. Either one replaces the command's own status.
  if (fflush(cli::results) != 0 || ferror(cli::results)) {
    // Copied at once, before a later call can change errno.
    const int error = errno;
    return cli::fail(cli::FAILED, "cannot write the results: %s", std::strerror(error));
  }
  return status;
}
