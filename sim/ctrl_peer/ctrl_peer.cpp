// SPDX-License-Identifier: MIT
// kemi_ctrl_peer: plays the control socket of hostapd or wpa_supplicant.
// See sim/README.md for the command line.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Answers control commands on a Unix datagram socket as a hostapd would, with switches for
// misbehaving: silence, delays, stray events, odd or failing station replies. main parses the
// command line into Options, binds the socket and then serves one datagram at a time, so a delay
// holds up every client. Stations holds the associated stations and Attached the clients that get
// events; a change to the first is broadcast to the second. SIM_ commands are handled before the
// misbehaviour switches, so a test can still steer a peer that is otherwise silent. With --send
// the program is instead a one-shot client.
struct Options {
  const char* path = nullptr;
  char attachReply[256] = "OK\n";
  char statusExtra[256] = "";  // lines added to the STATUS reply
  bool silent = false;
  bool noRead = false;
  bool emptyReply = false;
  int eventsBeforeReply = 0;
  int delayMs = 0;
  const char* vanishOn = nullptr;  // this command ends the peer, its file removed, unanswered
  const char* ignore = nullptr;    // this command is never answered
  int stations = 0;                // fixture stations 02:00:00:00:00:01 and on
  int stationSize = 0;             // pad each station's reply to about this many bytes
  bool oddKeys = false;            // keys not UTF-8, a key 50 times, numbers past 32 and 64 bits
  bool staUnknown = false;         // the STA commands unknown, as on wpa_supplicant
  bool staRepeat = false;          // STA-NEXT gives the first station again
  int staFailAfter = -1;           // STA-FIRST/STA-NEXT answer FAIL past this many stations
  const char* ssid = "kemi";       // the access point's, in STATUS
  const char* bssid = "02:00:00:00:10:00";
  int channel = 6;
};

// hostapd's associated stations, in order of association.
constexpr int STATIONS_MAX = 300;
struct Stations {
  char macs[STATIONS_MAX][18];
  int count = 0;
  int find(const char* mac) const {
    for (int i = 0; i < count; ++i)
      if (std::strcmp(macs[i], mac) == 0) return i;
    return -1;
  }
  bool add(const char* mac) {
    // The length test keeps each MAC, 17 characters and its terminator, within its row of 18. Only
    // the length is checked, not the form, and find compares case, so the same MAC in other letter
    // case counts as another station.
    if (count == STATIONS_MAX || std::strlen(mac) != 17 || find(mac) >= 0) return false;
    snprintf(macs[count++], sizeof(macs[0]), "%s", mac);
    return true;
  }
  bool remove(const char* mac) {
    const int i = find(mac);
    if (i < 0) return false;
    // Later stations move down one row, which keeps the order of association that STA-NEXT walks.
    // Their aid, worked out from the row in reply, drops by one as well.
    for (int k = i + 1; k < count; ++k) std::memcpy(macs[k - 1], macs[k], sizeof(macs[0]));
    --count;
    return true;
  }
  // The STA reply of station i: its MAC, then key=value lines.
  int reply(int i, char* out, std::size_t size, const Options& o) const {
    // The figures follow from the row, so a test can predict them: row 2 has aid=3, rx_packets=102
    // and signal=-42.
    int n = snprintf(out, size,
                     "%s\nflags=[AUTH][ASSOC][AUTHORIZED]\naid=%d\nrx_packets=%d\ntx_packets=%d\nrx_bytes=%d\n"
                     "tx_bytes=%d\nsignal=-%d\nconnected_time=%d\n",
                     macs[i], i + 1, 100 + i, 90 + i, 10240 + i, 8192 + i, 40 + i, 60 + i);
    if (o.oddKeys) {
      n += snprintf(out + n, size - static_cast<std::size_t>(n),
                    "k\xE9\xFF=odd\nwide=4294967296\nbig=123456789012345678901234567890\nempty=\n");
      // The room is checked before each line, so no line is cut and n stays the true length of the
      // text.
      for (int d = 1; d <= 50 && static_cast<std::size_t>(n) + 16 < size; ++d)
        n += snprintf(out + n, size - static_cast<std::size_t>(n), "dup=%d\n", d);
    }
    // A padding line is 22 bytes and the loop stops once fewer than 25 bytes are left. With a
    // station size of 1000 the reply therefore ends between 976 and 997 bytes. A reply that is
    // already longer gets no padding, and the buffer's size is a second limit.
    for (int k = 0; n + 24 < o.stationSize && static_cast<std::size_t>(n) + 24 < size; ++k)
      n += snprintf(out + n, size - static_cast<std::size_t>(n), "extra_%04d=%010d\n", k, k);
    return n;
  }
};

struct Client {
  sockaddr_un address;
  // The length as recvfrom gave it; bytes of the address beyond it carry no meaning.
  socklen_t length;
};

// Clients that sent ATTACH; beyond the last slot the oldest gives way.
constexpr int ATTACHED_MAX = 64;
struct Attached {
  Client clients[ATTACHED_MAX];
  int count = 0;
  void remove(int index) {
    // Shifting down keeps the oldest client at index 0, the one that add drops when the table is
    // full.
    for (int i = index + 1; i < count; ++i) clients[i - 1] = clients[i];
    --count;
  }
  void add(const Client& client) {
    if (count == ATTACHED_MAX) remove(0);
    clients[count++] = client;
  }
};

// Set by the signal handler and tested by the main loop; sig_atomic_t is a type that a handler may
// write.
volatile sig_atomic_t stopRequested = 0;

void usage() {
  fprintf(stderr,
          "usage: kemi_ctrl_peer [options] PATH\n"
          "       kemi_ctrl_peer --send PATH COMMAND\n"
          "PATH is a socket path, or @NAME for an abstract name.\n"
          "  --attach-reply TEXT       answer ATTACH and DETACH with TEXT (\\n allowed; default OK\\n)\n"
          "  --status-extra TEXT       add TEXT to the STATUS reply (\\n allowed)\n"
          "  --silent                  never answer\n"
          "  --no-read                 never read (the socket's queue fills up)\n"
          "  --empty-reply             answer other commands with an empty datagram\n"
          "  --events-before-reply N   send N events to the requester before each reply\n"
          "  --delay-ms N              wait N ms before each answer\n"
          "  --vanish-on COMMAND       on COMMAND, go away with the socket file, unanswered\n"
          "  --ignore COMMAND          never answer COMMAND\n"
          "  --stations N              N associated stations, 02:00:00:00:00:01 and on\n"
          "  --station-size N          each station's reply padded to about N bytes\n"
          "  --odd-keys                station keys not UTF-8, one key 50 times, numbers past 64 bits\n"
          "  --sta-unknown             STA-FIRST, STA-NEXT and STA are unknown commands\n"
          "  --sta-repeat              STA-NEXT answers the first station again\n"
          "  --sta-fail-after N        STA-FIRST and STA-NEXT answer FAIL past N stations\n"
          "  --ssid TEXT, --bssid MAC, --channel N   what STATUS says (kemi, 02:00:00:00:10:00, 6)\n"
          "Commands it serves: ATTACH, DETACH, PING (PONG), STATUS, STA-FIRST,\n"
          "STA-NEXT MAC, STA MAC, DEAUTHENTICATE MAC (the station leaves), and for tests:\n"
          "  SIM_EVENT TEXT            sends <3>TEXT to every attached client, answers OK\n"
          "  SIM_RAW TEXT              sends TEXT as it is (no level) the same way\n"
          "  SIM_STA_CONNECT MAC       a station associates (<3>AP-STA-CONNECTED MAC)\n"
          "  SIM_STA_DISCONNECT MAC    it leaves (<3>AP-STA-DISCONNECTED MAC)\n"
          "  SIM_FLOOD N               sends N events at once to every attached client\n"
          "With --send it sends COMMAND to PATH, prints the answer and exits.\n");
}

// TEXT with each "\\n" made a newline, cut to the buffer.
void unescape(const char* text, char (&out)[256]) {
  std::size_t length = 0;
  for (const char* p = text; *p != '\0' && length + 1 < sizeof(out); ++p) {
    // Only a backslash followed by n is converted; any other backslash is kept as it is. The four
    // characters OK\n become three bytes. Looking at p[1] stays within the string, since at worst
    // it is the terminator.
    if (p[0] == '\\' && p[1] == 'n') {
      out[length++] = '\n';
      ++p;
    } else {
      out[length++] = *p;
    }
  }
  out[length] = '\0';
}

// Builds the address for a path or an @NAME and returns the length to pass to bind or connect. A
// name too long for the field is cut.
socklen_t addressBuild(const char* path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (path[0] == '@') {
    // Abstract name, zero-padded over the whole path field.
    std::strncpy(address.sun_path + 1, path + 1, sizeof(address.sun_path) - 2);
    // The length is part of an abstract name: all the zero bytes up to the end of the field count.
    // A client that passes a shorter length addresses a different name.
    return sizeof(address);
  }
  std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
  return sizeof(address);
}

void pause(int ms) {
  // A poll on no descriptors is a plain sleep, and a signal ends it early.
  if (ms > 0) poll(nullptr, 0, ms);
}

bool answer(int s, const Client& to, const char* text, std::size_t length) {
  return sendto(s, text, length, 0, reinterpret_cast<const sockaddr*>(&to.address), to.length) >= 0;
}
bool answer(int s, const Client& to, const char* text) { return answer(s, to, text, strlen(text)); }

bool sameClient(const Client& a, const Client& b) {
  // Lengths are compared first, and then only that many bytes, because recvfrom need not have
  // written the rest.
  return a.length == b.length && std::memcmp(&a.address, &b.address, a.length) == 0;
}

// Sends one command and prints the answer as it came. Returns the exit status: 0 for any answer,
// even an empty one, and 1 when sending fails or nothing comes within five seconds.
int commandSend(const char* path, const char* command) {
  const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un local;
  std::memset(&local, 0, sizeof(local));
  local.sun_family = AF_UNIX;
  // The peer answers to the sender's address, so this socket needs a name of its own. The pid
  // keeps runs at the same time apart, and the unlink removes a file left by an earlier process
  // with the same pid, which would make bind fail.
  snprintf(local.sun_path, sizeof(local.sun_path), "/tmp/kemi_ctrl_peer_send_%d", static_cast<int>(getpid()));
  unlink(local.sun_path);
  sockaddr_un dest;
  const socklen_t destLength = addressBuild(path, dest);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&dest), destLength) != 0 || send(s, command, strlen(command), 0) < 0) {
    perror("kemi_ctrl_peer --send");
    unlink(local.sun_path);
    return 1;
  }
  struct pollfd pfd = {s, POLLIN, 0};
  int status = 1;
  if (poll(&pfd, 1, 5000) == 1) {
    char reply[4096];
    const ssize_t n = recv(s, reply, sizeof(reply), 0);
    // A datagram of length 0 is a valid answer here, not an end of stream.
    if (n >= 0) {
      fwrite(reply, 1, static_cast<size_t>(n), stdout);
      status = 0;
    }
  }
  unlink(local.sun_path);
  close(s);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering brings each line out at once even into a pipe, so a test can wait for the
  // listening line.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    auto is = [arg](const char* option) { return std::strcmp(arg, option) == 0; };
    // Takes the option's value and moves i past it. An option at the end of the line without its
    // value ends the program with status 2.
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        usage();
        exit(2);
      }
      return argv[++i];
    };
    if (is("--send")) {
      // The path is taken in a statement of its own because the order matters: each call of next
      // moves on by one argument. Whatever follows COMMAND is ignored.
      const char* path = next();
      return commandSend(path, next());
    } else if (is("--attach-reply")) {
      unescape(next(), options.attachReply);
    } else if (is("--status-extra")) {
      unescape(next(), options.statusExtra);
    } else if (is("--silent")) {
      options.silent = true;
    } else if (is("--no-read")) {
      options.noRead = true;
    } else if (is("--empty-reply")) {
      options.emptyReply = true;
    } else if (is("--events-before-reply")) {
      options.eventsBeforeReply = atoi(next());
    } else if (is("--delay-ms")) {
      options.delayMs = atoi(next());
    } else if (is("--vanish-on")) {
      options.vanishOn = next();
    } else if (is("--ignore")) {
      options.ignore = next();
    } else if (is("--stations")) {
      options.stations = atoi(next());
    } else if (is("--station-size")) {
      options.stationSize = atoi(next());
    } else if (is("--odd-keys")) {
      options.oddKeys = true;
    } else if (is("--sta-unknown")) {
      options.staUnknown = true;
    } else if (is("--sta-repeat")) {
      options.staRepeat = true;
    } else if (is("--sta-fail-after")) {
      options.staFailAfter = atoi(next());
    } else if (is("--ssid")) {
      options.ssid = next();
    } else if (is("--bssid")) {
      options.bssid = next();
    } else if (is("--channel")) {
      options.channel = atoi(next());
    } else if (is("--help") || is("-h")) {
      usage();
      return 0;
    } else if (arg[0] == '-') {
      usage();
      return 2;
    } else {
      // When several paths are given, the last one counts.
      options.path = arg;
    }
  }
  if (options.path == nullptr || options.path[0] == '\0') {
    usage();
    return 2;
  }

  struct sigaction stop = {};
  // No SA_RESTART is set, so a signal interrupts the blocking recvfrom with EINTR and the loop
  // gets to see stopRequested.
  stop.sa_handler = [](int) { stopRequested = 1; };
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address;
  const socklen_t length = addressBuild(options.path, address);
  // A socket file left by an earlier run would make bind fail. An abstract name has no file and
  // goes when its socket is closed.
  if (options.path[0] != '@') unlink(options.path);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    perror("kemi_ctrl_peer: bind");
    return 1;
  }
  // Printed after bind, so whoever reads this line can already send to the socket.
  printf("ctrl_peer: listening on '%s'\n", options.path);

  Attached attached;
  static Stations stations;
  // At most 299 stations are made here, whatever number is asked for, which leaves one row for
  // SIM_STA_CONNECT. The number runs over the last two bytes: 1 gives 00:01, 256 gives 01:00.
  for (int i = 1; i <= options.stations && i < STATIONS_MAX; ++i) {
    char mac[18];
    snprintf(mac, sizeof(mac), "02:00:00:00:%02x:%02x", i / 256, i % 256);
    stations.add(mac);
  }
  // Sends event to every attached client; one that is gone is forgotten.
  auto broadcast = [&](const char* event, std::size_t eventLength) {
    for (int i = 0; i < attached.count;) {
      // i stays put after a removal, because the next client has moved into this slot.
      if (!answer(s, attached.clients[i], event, eventLength))
        attached.remove(i);
      else
        ++i;
    }
  };
  // A station associates or leaves, and every attached client is told.
  auto stationMoves = [&](const char* mac, bool joins) {
    // Nothing is broadcast when the table did not change: a known MAC cannot join, an unknown one
    // cannot leave, and the caller answers FAIL.
    if (!(joins ? stations.add(mac) : stations.remove(mac))) return false;
    // The text always fits, since a MAC that gets this far is 17 characters long: the longest
    // event is 40 bytes.
    char event[64];
    broadcast(event, static_cast<std::size_t>(snprintf(event, sizeof(event), "<3>AP-STA-%s %s",
                                                       joins ? "CONNECTED" : "DISCONNECTED", mac)));
    return true;
  };
  while (!stopRequested) {
    // The socket stays bound but is never read, so senders fill its queue. The short sleeps let
    // the loop notice a stop request.
    if (options.noRead) {
      pause(100);
      continue;
    }
    char buf[4096];
    Client from;
    // recvfrom overwrites the length with that of the sender's address, so it is set to the full
    // room before every call.
    from.length = sizeof(from.address);
    const ssize_t n = recvfrom(s, buf, sizeof(buf) - 1, 0, reinterpret_cast<sockaddr*>(&from.address), &from.length);
    if (n < 0) {
      if (errno == EINTR) continue;
      perror("kemi_ctrl_peer: recvfrom");
      break;
    }
    // recvfrom was given one byte less than the buffer holds, so there is room for this
    // terminator.
    buf[n] = '\0';
    const char* command = buf;
    printf("ctrl_peer: received '%s'\n", command);
    auto is = [command](const char* text) { return std::strcmp(command, text) == 0; };

    if (std::strncmp(command, "SIM_RAW ", 8) == 0) {
      broadcast(command + 8, std::strlen(command + 8));
      answer(s, from, "OK\n");
      continue;
    }
    if (std::strncmp(command, "SIM_EVENT ", 10) == 0) {
      // Three bytes more than buf, so the text with its <3> prefix is never cut and the length
      // from snprintf is the length in the buffer.
      char event[sizeof(buf) + 3];
      broadcast(event, static_cast<std::size_t>(snprintf(event, sizeof(event), "<3>%s", command + 10)));
      answer(s, from, "OK\n");
      continue;
    }
    const bool joins = std::strncmp(command, "SIM_STA_CONNECT ", 16) == 0;
    if (joins || std::strncmp(command, "SIM_STA_DISCONNECT ", 19) == 0) {
      const char* mac = command + (joins ? 16 : 19);
      // The event goes out before the answer, so a requester that is attached itself receives the
      // event first.
      answer(s, from, stationMoves(mac, joins) ? "OK\n" : "FAIL\n");
      continue;
    }
    if (std::strncmp(command, "SIM_FLOOD ", 10) == 0) {
      const int count = atoi(command + 10);
      for (int e = 1; e <= count; ++e) {
        char event[32];
        broadcast(event, static_cast<std::size_t>(snprintf(event, sizeof(event), "<3>FLOOD-%d", e)));
      }
      answer(s, from, "OK\n");
      continue;
    }
    // Comes before the silent and ignore tests, so a silent peer still vanishes on its command.
    // Leaving the loop also removes the socket file.
    if (options.vanishOn != nullptr && is(options.vanishOn)) break;
    if (options.silent || (options.ignore != nullptr && is(options.ignore))) continue;
    pause(options.delayMs);
    if (is("ATTACH") || is("DETACH")) {
      // ATTACH first drops the client's old entry as well, so a client that attaches twice is held
      // once, as the newest, and gets each event once.
      for (int i = 0; i < attached.count; ++i)
        if (sameClient(attached.clients[i], from)) {
          attached.remove(i);
          break;
        }
      if (is("ATTACH")) attached.add(from);
      // The configured text is only what is said: a client that is answered FAIL to its ATTACH is
      // attached all the same.
      answer(s, from, options.attachReply);
      continue;
    }
    // These go to the requester alone, attached or not. With N at 2 it reads EVENT-1 and EVENT-2
    // before its reply.
    for (int e = 1; e <= options.eventsBeforeReply; ++e) {
      char event[32];
      answer(s, from, event, static_cast<std::size_t>(snprintf(event, sizeof(event), "<3>EVENT-%d", e)));
    }
    if (options.emptyReply)
      answer(s, from, "", 0);
    else if (is("PING"))
      answer(s, from, "PONG\n");
    else if (is("STATUS")) {
      char status[1024];
      // Channel 6 gives 2437 MHz and channel 36 gives 5180. Channel 14 lies off the 5 MHz grid of
      // the others in its band, hence its own case.
      const int freq = options.channel == 14 ? 2484 : options.channel < 14 ? 2407 + 5 * options.channel : 5000 + 5 * options.channel;
      answer(s, from, status,
             static_cast<std::size_t>(snprintf(status, sizeof(status),
                                               "state=ENABLED\nchannel=%d\nfreq=%d\nphy=phy0\nbssid[0]=%s\n"
                                               "ssid[0]=%s\nnum_sta[0]=%d\n%s",
                                               options.channel, freq, options.bssid, options.ssid, stations.count,
                                               options.statusExtra)));
    } else if (std::strncmp(command, "DEAUTHENTICATE ", 15) == 0) {
      answer(s, from, stationMoves(command + 15, false) ? "OK\n" : "FAIL\n");
    }
    else if (!options.staUnknown &&
             (is("STA-FIRST") || std::strncmp(command, "STA-NEXT ", 9) == 0 || std::strncmp(command, "STA ", 4) == 0)) {
      // STA-FIRST: the first station; STA-NEXT MAC: the one after MAC; STA MAC:
      // MAC itself. No such station: an empty reply (FAIL for STA).
      const bool first = is("STA-FIRST");
      // Only three command forms reach this point, so the fifth character is enough to tell
      // STA-NEXT from STA-FIRST, and the fourth tells both from STA.
      const bool after = command[3] == '-' && command[4] == 'N';
      int i = 0;
      // An unknown MAC gives stations.count, which is no station. With three stations, STA-NEXT
      // for the third gives row 3, equal to the count, and so the empty reply that ends a walk.
      if (after) i = stations.find(command + 9) < 0 ? stations.count : stations.find(command + 9) + 1;
      else if (!first) i = stations.find(command + 4) < 0 ? stations.count : stations.find(command + 4);
      // The walk goes back to the first station each time, so a client that waits for the empty
      // reply never gets it while a station is associated.
      if (after && options.staRepeat) i = 0;
      static char reply[16384];
      // Tested before the end of the list: with a limit of 2, rows 0 and 1 are answered and row 2
      // gives FAIL, even when only two stations exist and the reply would have been empty. A limit
      // of 0 makes STA-FIRST fail.
      if ((first || after) && options.staFailAfter >= 0 && i >= options.staFailAfter)
        answer(s, from, "FAIL\n");
      else if (i < stations.count)
        answer(s, from, reply, static_cast<std::size_t>(stations.reply(i, reply, sizeof(reply), options)));
      else if (!first && !after)
        answer(s, from, "FAIL\n");
      else
        answer(s, from, "", 0);
    }
    else
      answer(s, from, "UNKNOWN COMMAND\n");
  }
  // Every way out of the loop passes here, be it a signal, a vanish command or a receive error, so
  // clients find the file gone.
  if (options.path[0] != '@') unlink(options.path);
  close(s);
  return 0;
}
