// SPDX-License-Identifier: MIT
// kemi_wlan_cli end to end, as a firmware engineer or a script runs it: each
// row an invocation, its exit status, and what stdout and stderr must hold.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

struct CliRun {
  int status;
  std::string out;
  std::string err;
  double seconds;
};

// Runs the CLI; during runs while it does.
CliRun cli(const std::vector<std::string>& args, const std::function<void()>& during = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open("/tmp/cli.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("/tmp/cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    const std::string path = cliPath();
    std::vector<std::string> emulator = emulatorCommand(path);
    std::vector<char*> argv;
    for (auto& word : emulator) argv.push_back(word.data());
    argv.push_back(const_cast<char*>(emulator.empty() ? "kemi_wlan_cli" : path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(emulator.empty() ? path.c_str() : argv[0], argv.data());
    _exit(127);
  }
  if (during) during();
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileRead("/tmp/cli.out"), fileRead("/tmp/cli.err"),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

bool replySocketFilesLeft() {
  DIR* dir = opendir("/var/run");
  bool found = false;
  while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr)
    found = found || std::string(entry->d_name).rfind("kemi_command_ended_socket", 0) == 0;
  if (dir != nullptr) closedir(dir);
  return found;
}

// What the rows run next to.
enum class Setting { noDaemon, daemon, daemonAndHostapd, silentPeer, silentDaemon };

struct Environment {
  Daemon daemon;
  CtrlPeer peer;
  std::unique_ptr<CommandCapture> capture;
  explicit Environment(Setting setting) {
    if (setting == Setting::daemonAndHostapd) {
      EXPECT_TRUE(peer.launch("/var/run/hostapd/wlan0"));
    } else if (setting == Setting::silentPeer) {
      EXPECT_TRUE(peer.launch("/var/run/hostapd/wlan0", {"--silent"}));
    }
    if (setting == Setting::daemon || setting == Setting::daemonAndHostapd || setting == Setting::silentDaemon) {
      EXPECT_TRUE(daemon.launch());
    }
    // The daemon runs, but its requests go to a socket that never answers.
    if (setting == Setting::silentDaemon) capture = std::make_unique<CommandCapture>();
  }
};

struct Row {
  std::vector<std::string> args;
  int status;
  std::string out;  // exact, or a regular expression when it begins with '^'
  std::string err;  // stderr must hold it ("" : stderr must be empty)
  std::function<void(Environment&)> during = nullptr;
  std::function<void(Environment&)> after = nullptr;
};

void rowsRun(Setting setting, const std::vector<Row>& rows) {
  Environment env(setting);
  for (const Row& row : rows) {
    std::string line;
    for (const auto& a : row.args) line += " " + a;
    const CliRun r = cli(row.args, row.during ? std::function<void()>([&] { row.during(env); }) : nullptr);
    EXPECT_EQ(r.status, row.status) << line << "\n" << r.err;
    if (!row.out.empty() && row.out[0] == '^')
      EXPECT_TRUE(std::regex_search(r.out, std::regex(row.out))) << line << "\n" << r.out;
    else
      EXPECT_EQ(r.out, row.out) << line;
    if (row.err.empty())
      EXPECT_EQ(r.err, "") << line;
    else
      EXPECT_NE(r.err.find(row.err), std::string::npos) << line << "\n" << r.err;
    EXPECT_LT(r.seconds, 3.0) << line;
    if (row.after) row.after(env);
  }
}

const std::string TRY = "\ntry 'kemi_wlan_cli --help'\n";

TEST(Cli, WithoutDaemon) {
  rowsRun(Setting::noDaemon,
          {
              {{"--help"}, 0, "^usage: kemi_wlan_cli .*\n[^]*Exit status: 0 success", ""},
              {{"--version"}, 0, "^kemi_wlan_cli [0-9]+\\.[0-9]+\\.[0-9]+\n$", ""},
              {{}, 2, "", "kemi_wlan_cli: FUNCTION and IFNAME are required" + TRY},
              {{"--bogus", "f", "wlan0"}, 2, "", "kemi_wlan_cli: unknown option '--bogus'" + TRY},
              {{"kemi_wlan_ssid_get", "wlan0", "--output"}, 2, "", "kemi_wlan_cli: option '--output' needs a value" + TRY},
              {{"--output=weird", "f", "wlan0"}, 2, "", "--output takes none, object, buffer or short, not 'weird'"},
              {{"--timeout", "4294967297", "f", "wlan0"}, 2, "", "--timeout takes a number of seconds from 1 to 86400"},
              {{"--timeout=0", "f", "wlan0"}, 2, "", "--timeout takes a number"},
              {{"kemi_wlan_ssid_set", "wlan0", "novalue"}, 2, "", "input entries are NAME=VALUE: 'novalue'"},
              {{"--local", "--object", "garbage", "kemi_wlan_ssid_set", "wlan0"}, 2, "", "--object: not an object-list text"},
              // A request's fields are lines: a control byte in a name is refused.
              {{"kemi_wlan_ssid_get", "wlan0\nx"}, 2, "", "a control character in 'wlan0\\x0Ax': names are one line"},
              {{"kemi_wlan_ssid_get\tx", "wlan0"}, 2, "", "a control character in 'kemi_wlan_ssid_get\\x09x'"},
              {{"up", "wlan1\r"}, 2, "", "a control character in 'wlan1\\x0D'"},
              {{"kemi_wlan_ssid_get", "wlan0", "--output", "object"}, 3, "", "kemi_wlan_daemon is not running"},
              {{"connect", "wlan0"}, 3, "", "kemi_wlan_daemon is not running (--local acts in this process)"},
              {{"up", "wlan0"}, 3, "", "kemi_wlan_daemon is not running"},
              {{"kemi_wlan_ssid_get", "wlan9"}, 5, "", "kemi_wlan_cli: unknown interface 'wlan9': the radios are wlan0..wlan5"},
              {{"list", "eth0"}, 5, "", "unknown interface 'eth0'"},
              {{"--local", "kemi_wlan_nope", "wlan0"}, 1, "", "no function 'kemi_wlan_nope' for wlan0 (see 'kemi_wlan_cli list wlan0')"},
              {{"kemi_wlan_ssid_get", "wlan0", "--local", "--output=object"}, 0, "ssid=kemi\n", ""},
              // --json without --output prints the output object.
              {{"--local", "--json", "kemi_wlan_ssid_get", "wlan0"}, 0, "{\"ssid\": \"kemi\"}\n", ""},
              // An SSID is octets: what is not UTF-8 is \xHH (the bus bridge's
              // rule), what is stays; every strict JSON reader takes it.
              {{"--local", "--json", "kemi_wlan_ssid_set", "wlan0", "ssid=\xff\xc3\xa9\"\x01"}, 0,
               "{\"ssid\": \"\\\\xFF\xc3\xa9\\\"\\u0001\"}\n", ""},
              // An overlong three-byte form is no character: its bytes are \xHH.
              {{"--local", "--json", "kemi_wlan_ssid_set", "wlan0", "ssid=\xe0\x80\xaf\xe0\xa0\x80"}, 0,
               "{\"ssid\": \"\\\\xE0\\\\x80\\\\xAF\xe0\xa0\x80\"}\n", ""},
              {{"--local", "--json", "--object", objectText({{"ssid", "abc"}}), "kemi_wlan_ssid_set", "wlan0"}, 0,
               "{\"ssid\": \"abc\"}\n", ""},
              {{"--local", "--", "kemi_wlan_always_fail", "wlan0"}, 1, "", "kemi_wlan_always_fail on wlan0 returned -1"},
              {{"list"}, 0, "^kemi_wlan_ssid_set\nkemi_wlan_ssid_get\nkemi_wlan_channel_set\n", ""},
              {{"list", "wlan3", "--json"}, 0, "^\\[\"kemi_wlan_ssid_set\", \"kemi_wlan_ssid_get\", .*\"\\]\n$", ""},
              {{"ctrl", "wlan0", "PING"}, 3, "", "no hostapd or wpa_supplicant control socket for wlan0"},
              {{"--local", "connect", "wlan0"}, 3, "", "no hostapd or wpa_supplicant control socket for wlan0"},

              {{"disconnect", "wlan0"}, 0, "", "kemi_wlan_interface_disconnect Entry"},
          });
}

TEST(Cli, ThroughTheDaemon) {
  rowsRun(Setting::daemon,
          {
              // Without --output the output object is printed; none prints nothing.
              {{"kemi_wlan_ssid_set", "wlan0", "ssid=home\\net"}, 0, "ssid=home\\\\net\n", ""},
              {{"--output", "none", "kemi_wlan_ssid_get", "wlan0"}, 0, "", ""},
              {{"--output", "object", "kemi_wlan_ssid_get", "wlan0"}, 0, "ssid=home\\\\net\n", ""},
              {{"kemi_wlan_ssid_set", "wlan1", "ssid=two\nlines"}, 0, "ssid=two\\nlines\n", ""},
              {{"kemi_wlan_ssid_get", "wlan1", "--output", "object"}, 0, "ssid=two\\nlines\n", ""},
              // Text output forges no line and moves no cursor: control bytes
              // and bytes that are not UTF-8 are escaped, UTF-8 stays.
              {{"--output=none", "kemi_wlan_ssid_set", "wlan3", "ssid=\x1b[2J\rcaf\xc3\xa9\xff"}, 0, "", ""},
              {{"kemi_wlan_ssid_get", "wlan3", "--output", "object"}, 0, "ssid=\\x1B[2J\\x0Dcaf\xc3\xa9\\xFF\n", ""},
              // The C1 controls (NEL, CSI) too.
              {{"kemi_wlan_ssid_set", "wlan4", "ssid=a\xc2\x85" "b\xc2\x9b" "2J"}, 0, "ssid=a\\xC2\\x85" "b\\xC2\\x9B" "2J\n", ""},
              // --json without an output object still prints one.
              {{"--json", "--output", "none", "kemi_wlan_ssid_get", "wlan0"}, 0, "{}\n", ""},
              // Over the request's cap: a usage error, and nothing sent.
              {{"kemi_wlan_ssid_set", "wlan4", "ssid=" + std::string(9000, 'x')}, 2, "",
               "the request would be 9"},
              {{"--json", "--output", "buffer", "kemi_wlan_status_get", "wlan1"}, 0,
               // The report is line by line: the SSID's second line is no entry.
               "{\"ifname\": \"wlan1\", \"ssid\": \"two\", \"channel\": \"6\", \"state\": \"DISABLED\"}\n", ""},
              {{"kemi_wlan_always_fail", "wlan0"}, 1, "", "kemi_wlan_cli: kemi_wlan_always_fail on wlan0: QRV_FAILURE\n"},
              {{"kemi_wlan_nope", "wlan0"}, 1, "", "no function 'kemi_wlan_nope' for wlan0"},
              // Bytes of 0x80 and up are no control characters (char is signed here): the daemon is asked.
              {{"kemi_wlan_ss\xc3\xaf" "d_get", "wlan0"}, 1, "", "no function 'kemi_wlan_ss\xc3\xaf" "d_get' for wlan0"},
              {{"--up-required", "kemi_wlan_ssid_get", "wlan2"}, 1, "", "with --up-required the radio must be marked up"},
              {{"up", "wlan2"}, 0, "", ""},
              {{"kemi_wlan_ssid_get", "wlan2", "--up-required"}, 0, "ssid=kemi\n", ""},
              // Checked against the radio table before anything is sent.
              {{"kemi_wlan_ssid_get", "wlan9"}, 5, "", "unknown interface 'wlan9'"},
              {{"connect", "wlan0"}, 3, "", "connect wlan0 failed: no hostapd or wpa_supplicant control socket for wlan0"},
              {{"disconnect", "wlan0"}, 1, "", "kemi_wlan_daemon has no disconnect command"},
          });
}

// The platform libraries are loaded at the first call that needs them: a
// radio command through the daemon needs neither; an object, the vendor
// check of a function and the list need them.
TEST(Cli, LoadsThePlatformLibrariesOnlyForCallsThatNeedThem) {
  Environment env(Setting::daemon);
  struct Case {
    std::vector<std::string> args;
    bool loads;
  };
  const Case cases[] = {
      {{"up", "wlan1"}, false},
      {{"connect", "wlan1"}, false},
      {{"--output", "none", "kemi_wlan_ssid_get", "wlan0"}, true},
      {{"list", "wlan0"}, true},
  };
  setenv("LD_DEBUG", "files", 1);
  for (const Case& c : cases) {
    const CliRun r = cli(c.args);
    const bool loaded = r.err.find("libhelper.so") != std::string::npos ||
                        r.err.find("libkemiwlancommon.so") != std::string::npos;
    EXPECT_EQ(loaded, c.loads) << c.args[0] << " " << c.args[1];
  }
  unsetenv("LD_DEBUG");
}

TEST(Cli, ControlSocketAndEvents) {
  const auto attachedTwice = [](Environment& env) {
    // The daemon's connection and the CLI's own.
    EXPECT_TRUE(eventually([&] {
      const std::string out = env.peer.output();
      std::size_t n = 0;
      for (std::size_t at = 0; (at = out.find("received 'ATTACH'", at)) != std::string::npos; ++at) n++;
      return n >= 2;
    }));
  };
  rowsRun(Setting::daemonAndHostapd,
          {
              {{"connect", "wlan0"}, 0, "", ""},
              {{"ctrl", "wlan0", "PING"}, 0, "PONG\n", ""},
              {{"ctrl", "wlan0", "STATUS", "--json"}, 0, "{\"reply\": \"state=ENABLED\\nchannel=6\\nfreq=2437\\nphy=phy0\\nbssid[0]=02:00:00:00:10:00\\nssid[0]=kemi\\nnum_sta[0]=0\\n\"}\n", ""},
              // The peer's refusal fails the command; its reply is printed.
              {{"ctrl", "wlan0", "SOME", "COMMAND"}, 1, "UNKNOWN COMMAND\n",
               "kemi_wlan_cli: the control socket of wlan0 answered 'UNKNOWN COMMAND' to 'SOME COMMAND'\n"},
              // ISO 8601 with the zone's offset.
              {{"events", "wlan0", "--count", "2"}, 0,
               "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} <3> INFO first\n"
               "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} <3> INFO second\n$",
               "",
               [&](Environment& env) {
                 attachedTwice(env);
                 CtrlPeer::send("/var/run/hostapd/wlan0", "SIM_EVENT first");
                 CtrlPeer::send("/var/run/hostapd/wlan0", "SIM_EVENT second");
               },
               // The daemon's own connection got them too.
               [](Environment& env) {
                 EXPECT_TRUE(env.daemon.waitOutput("sim: report ifname= 'wlan0' event= '<3>second'"));
               }},
              {{"events", "wlan0", "--json", "--count=1"}, 0,
               "^\\{\"time\": \"[0-9T:.+-]+\", \"level\": 3, \"priority\": \"INFO\", \"event\": \"\\\\\\\\xFF\"\\}\n$", "",
               [&](Environment& env) {
                 EXPECT_TRUE(eventually([&] {
                   const std::string out = env.peer.output();
                   std::size_t n = 0;
                   for (std::size_t at = 0; (at = out.find("received 'ATTACH'", at)) != std::string::npos; ++at) n++;
                   return n >= 3;
                 }));
                 CtrlPeer::send("/var/run/hostapd/wlan0", "SIM_EVENT \xff");
               }},
          });
}

// Every radio of the table is accepted; a control peer that never answers
// times the command out (4), also when --timeout is longer than the control
// request's own 10 s wait.
TEST(Cli, RadiosAndControlPeersThatFail) {
  {
    Daemon daemon;
    ASSERT_TRUE(daemon.launch());
    for (int i = 0; i < 6; ++i) {
      const std::string ifname = "wlan" + std::to_string(i);
      const CliRun r = cli({"up", ifname});
      EXPECT_EQ(r.status, 0) << ifname << r.err;
    }
  }
  // Gone with its request unanswered: no reply comes, within --timeout.
  CtrlPeer vanishing;
  ASSERT_TRUE(vanishing.launch("/var/run/hostapd/wlan1", {"--vanish-on", "QUIT"}));
  CliRun r = cli({"ctrl", "wlan1", "QUIT", "--timeout", "1"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_LT(r.seconds, 2.0);

  CtrlPeer silent;
  ASSERT_TRUE(silent.launch("/var/run/hostapd/wlan2", {"--silent"}));
  // Past the control client's own ten seconds: the --timeout bounds it.
  r = cli({"ctrl", "wlan2", "PING", "--timeout", "12"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_GE(r.seconds, 11.9);
  EXPECT_LT(r.seconds, 13.0);
  EXPECT_EQ(r.err, "kemi_wlan_cli: no reply in time\n");
}

// Runs the CLI with its standard output on out (-1: closed); its exit status
// (-1 when a signal ended it), its errors in /tmp/cli.err.
int cliWithOutput(int out, const std::vector<std::string>& args, const std::function<void()>& during = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open("/tmp/cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (out >= 0) dup2(out, 1);
    else close(1);
    const std::string path = cliPath();
    std::vector<std::string> words = emulatorCommand(path);  // the emulator's words, then the program
    words.push_back(path);
    for (const auto& a : args) words.push_back(a);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (during) during();
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A result that does not reach its reader is no success, and no crash: a
// full disk, a closed pipe, a closed standard output.
TEST(Cli, ResultsThatCannotBeWrittenFail) {
  const int full = open("/dev/full", O_WRONLY);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);  // nobody reads
  const struct {
    const char* name;
    int out;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {"a full disk", full, {"list"}, "kemi_wlan_cli: cannot write the results: No space left on device\n"},
      {"a full disk, help", full, {"--help"}, "kemi_wlan_cli: cannot write the results: No space left on device\n"},
      {"a closed pipe", pipeFds[1], {"--version"}, "kemi_wlan_cli: cannot write the results: Broken pipe\n"},
      {"closed", -1, {"--version"}, "kemi_wlan_cli: cannot write the results: standard output is closed\n"},
      {"closed, a command", -1, {"list"}, "kemi_wlan_cli: cannot write the results: standard output is closed\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cliWithOutput(c.out, c.args), 1) << c.name;
    EXPECT_EQ(fileRead("/tmp/cli.err"), c.err) << c.name;
  }
  close(pipeFds[1]);

  // A watch whose events cannot be written ends.
  CtrlPeer peer;
  ASSERT_TRUE(peer.launch("/var/run/hostapd/wlan0"));
  const int status = cliWithOutput(full, {"events", "wlan0", "--count", "3", "--timeout", "10"}, [&] {
    EXPECT_TRUE(peer.waitOutput("ctrl_peer: received 'ATTACH'"));
    sleepMs(300);
    for (int i = 0; i < 3; ++i) CtrlPeer::send("/var/run/hostapd/wlan0", "SIM_EVENT lost");
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(fileRead("/tmp/cli.err"), "kemi_wlan_cli: cannot write the events: No space left on device\n");
  close(full);
}

// events: bounded by a --timeout given, and told when its peer goes.
TEST(Cli, EventsEndOnTimeAndWhenThePeerGoes) {
  CtrlPeer first;
  ASSERT_TRUE(first.launch("/var/run/hostapd/wlan0"));
  CliRun r = cli({"events", "wlan0", "--count", "1", "--timeout", "1"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_LT(r.seconds, 2.5);

  first.mark();
  r = cli({"events", "wlan0", "--timeout", "5"}, [&] {
    EXPECT_TRUE(first.waitOutput("ctrl_peer: received 'ATTACH'", 5000, true));
    sleepMs(300);  // its OK has reached the CLI, which now watches
    first.stop();
    CtrlPeer second;  // a new service at the same path
    EXPECT_TRUE(second.launch("/var/run/hostapd/wlan0"));
    sleepMs(1500);
  });
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_NE(r.err.find("kemi_wlan_cli: the control socket /var/run/hostapd/wlan0 went away or was replaced"),
            std::string::npos)
      << r.err;
}

// --timeout counts from the command's start: input read slowly from
// standard input uses up the bound as well, and so does the input's time
// with the command's (input after 0.6 s and a 0.8 s function pass 1 s).
TEST(Cli, TimeoutCountsFromTheStart) {
  struct TimeoutCase {
    const char* input;
    const char* function;
    int atMostMs;
  };
  constexpr TimeoutCase kCases[] = {{"sleep 3; echo '{\"ssid\": \"late\"}'", "kemi_wlan_ssid_set wlan0", 2000},
                                    {"sleep 0.6; echo '{\"ms\": \"800\"}'", "kemi_wlan_slow_operation wlan1", 1350}};
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.function);
    // The shell waits for the input too: the CLI's own end is timed inside.
    const std::string command = std::string("start=$(date +%s%N); (") + c.input + ") | { " + emulatorPrefix() +
                                cliPath() + " --object-json - --timeout 1 " + c.function + " 2> /tmp/cli.err; " +
                                "echo $? $(( ($(date +%s%N) - start) / 1000000 )) > /tmp/cli.end; }";
    ASSERT_EQ(system(command.c_str()), 0);
    int status = -1;
    int ms = -1;
    std::istringstream(fileRead("/tmp/cli.end")) >> status >> ms;
    EXPECT_EQ(status, 4) << fileRead("/tmp/cli.err");
    EXPECT_EQ(fileRead("/tmp/cli.err"), "kemi_wlan_cli: no reply in time\n");
    EXPECT_GE(ms, 950);
    EXPECT_LT(ms, c.atMostMs);
  }
}

// ctrl prints the reply, not an event the peer sends before it; events end
// (status 6) within about a second when a new peer takes the socket's path
// while the old one still runs.
TEST(Cli, ControlRepliesAndAReplacedPeer) {
  CtrlPeer chatty;
  ASSERT_TRUE(chatty.launch("/var/run/hostapd/wlan1", {"--events-before-reply", "1"}));
  const CliRun r = cli({"ctrl", "wlan1", "PING"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "PONG\n");

  CtrlPeer old;
  ASSERT_TRUE(old.launch("/var/run/hostapd/wlan0"));
  CtrlPeer replacement;
  std::chrono::steady_clock::time_point replaced;
  const CliRun events = cli({"events", "wlan0", "--timeout", "10"}, [&] {
    EXPECT_TRUE(old.waitOutput("ctrl_peer: received 'ATTACH'"));
    EXPECT_TRUE(replacement.launch("/var/run/hostapd/wlan0"));
    replaced = std::chrono::steady_clock::now();
  });
  EXPECT_EQ(events.status, 6) << events.err;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - replaced).count(), 1.6);
  EXPECT_TRUE(old.running());
}

// A lone low surrogate in --object-json is the byte it stands for.
TEST(Cli, LoneSurrogateIsItsByte) {
  const CliRun r = cli({"--local", "--object-json", "{\"ssid\": \"\\udc80\"}", "kemi_wlan_ssid_set", "wlan0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ssid=\\x80\n");
}

// A peer killed outright leaves its socket file: the watch's PING tells.
TEST(Cli, EventsEndWhenThePeerDiesLeavingItsFile) {
  CtrlPeer peer;
  ASSERT_TRUE(peer.launch("/var/run/hostapd/wlan0"));
  std::chrono::steady_clock::time_point killed;
  const CliRun r = cli({"events", "wlan0", "--timeout", "10"}, [&] {
    EXPECT_TRUE(peer.waitOutput("ctrl_peer: received 'ATTACH'"));
    sleepMs(300);
    peer.signal(SIGKILL);
    killed = std::chrono::steady_clock::now();
  });
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(), 2.0);
  struct stat file;
  EXPECT_EQ(lstat("/var/run/hostapd/wlan0", &file), 0);  // the file stayed
}

// --json round-trips what a value may hold, at its very end too.
TEST(Cli, JsonRoundTripsEveryValue) {
  const std::pair<const char*, const char*> values[] = {
      {"back\\slash\\", "back\\\\\\\\slash\\\\\\\\"},  // the rule's \\, JSON-escaped
      {"\\xE9", "\\\\\\\\xE9"},                              // the four characters, not the byte
      {"caf\xE9", "caf\\\\xE9"},                                 // the byte, not UTF-8
      {"\"quoted\"", "\\\"quoted\\\""},
      {"tab\tnew\nline\x01", "tab\\tnew\\nline\\u0001"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"ends in \xf0\x9f\x93\xb6", "ends in \xf0\x9f\x93\xb6"},
  };
  for (const auto& [value, shown] : values) {
    const CliRun r = cli({"--local", "--json", "kemi_wlan_ssid_set", "wlan0", std::string("ssid=") + value});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("{\"ssid\": \"") + shown + "\"}\n") << value;
    // What --json prints, --object-json reads back.
    const CliRun back = cli({"--local", "--json", "--object-json", r.out, "kemi_wlan_ssid_set", "wlan0"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, r.out) << value;
  }
  // JSON means characters: \u00e9 is "é" in UTF-8, a pair the one character;
  // a lone surrogate \udcXX is the byte XX, which --json shows as \xXX.
  CliRun r = cli({"--local", "--json", "--object-json", "{\"ssid\": \"caf\\u00e9\\ud83d\\udcf6\\udcff\"}",
                  "kemi_wlan_ssid_set", "wlan0"});
  EXPECT_EQ(r.out, "{\"ssid\": \"caf\xc3\xa9\xf0\x9f\x93\xb6\\\\xFF\"}\n") << r.err;
  r = cli({"--local", "--object-json", "{\"ssid\": \"caf\\u00e9\\udce9\"}", "kemi_wlan_ssid_set", "wlan0"});
  EXPECT_EQ(r.out, "ssid=caf\xc3\xa9\\xE9\n") << r.err;
  for (const char* bad : {"{\"ssid\": 1}", "[]", "{\"ssid\": \"\\udc41\"}", "{\"ssid\": \"\\ud83d\"}", "{\"ssid\": \"a\",}", "{\"ssid\": \"a\\u0000\"}", "{\"\": \"a\"}",
                          "{\"ssid\": \"a\"} x"}) {
    r = cli({"--local", "--object-json", bad, "kemi_wlan_ssid_set", "wlan0"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--object-json: not one flat JSON object of strings"), std::string::npos) << bad;
  }
}

// The next request the daemon's socket takes is the public function's for
// function on ifname: the caller's pid, no object, the radio up required.
std::function<void(Environment&)> publicRequestSent(const std::string& function, const std::string& ifname) {
  return [function, ifname](Environment& env) {
    const auto request = env.capture->receive(900);
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(std::regex_match(*request, std::regex("[0-9]+\n" + function + "\n" + ifname +
                                                      "\nNON_BUFFER_OBJECT_OUTPUT_GET_FUNC\ntrue")))
        << *request;
  };
}

TEST(Cli, NothingAnswers) {
  rowsRun(Setting::silentPeer,
          {
              {{"ctrl", "wlan0", "PING", "--timeout", "1"}, 4, "", "kemi_wlan_cli: no reply in time\n"},
              {{"--timeout=1", "events", "wlan0"}, 4, "", "kemi_wlan_cli: no reply in time\n"},
          });
  rowsRun(Setting::silentDaemon,
          {
              {{"--timeout", "1", "kemi_wlan_ssid_get", "wlan0"}, 4, "", "kemi_wlan_cli: no reply in time\n",
               [](Environment& env) { EXPECT_TRUE(env.capture->receive(900).has_value()); },
               [](Environment&) { EXPECT_FALSE(replySocketFilesLeft()); }},
              // The request is the one the public function sends.
              {{"--timeout", "1", "up", "wlan0"}, 4, "", "kemi_wlan_cli: no reply in time\n",
               publicRequestSent("kemi_wlan_interface_up_set", "wlan0"),
               [](Environment&) { EXPECT_FALSE(replySocketFilesLeft()); }},
              {{"--timeout", "1", "connect", "wlan1"}, 4, "", "kemi_wlan_cli: no reply in time\n",
               publicRequestSent("kemi_wlan_interface_connect", "wlan1")},
          });
}

// A daemon killed while the CLI waits for its reply: the CLI sees it gone
// within about a second and ends with 3, not at its bound with 4.
TEST(Cli, DaemonKilledDuringACommand) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  const CliRun r = cli({"kemi_wlan_slow_operation", "wlan1", "ms=5000"}, [&] {
    sleepMs(300);
    daemon.signal(SIGKILL);
  });
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_LT(r.seconds, 2.0);
  EXPECT_NE(r.err.find("kemi_wlan_cli: the daemon stopped before it answered kemi_wlan_slow_operation\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(replySocketFilesLeft());
}

}  // namespace
