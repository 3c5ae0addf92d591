// SPDX-License-Identifier: MIT
// The public radio functions, through the daemon and in this process.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <vector>

#include "channel/reply_receiver.h"
#include "common/radio_table.h"
#include "help_objlist_sim.h"
#include "kemi_wlan_radio.h"
#include "kemi_wlan_sim.h"
#include "radio/reply_bound.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

// Elapsed time comes from the steady clock, so a change of the system's wall time during a test
// cannot distort the limits checked against it.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The tests switch process-wide simulator controls: tracing, the vendor of an interface, dropped
// operations. GoogleTest runs TearDown even after a failed ASSERT has left the test body early, so
// the reset belongs here and not at the end of each test. The reply timeout variable is handled
// apart from this: the tests that shorten it unset it themselves right after the call.
class PublicFunctions : public ::testing::Test {
 protected:
  void TearDown() override { kemi_sim_controls_reset(); }
};

// Two halves: first the real daemon carries out the call, then a CommandCapture takes the requests
// instead, so the raw text can be compared and answered by hand.
TEST_F(PublicFunctions, UpSetGoesThroughTheRunningDaemon) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  EXPECT_EQ(kemi_wlan_interface_up_set("wlan1", nullptr, 0), 0);
  // A raw request shows the reply's layout: function name, interface, result and parsing mode on a
  // line each, then the serialized object.
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_ssid_get", "wlan1", "OBJECT_OUTPUT_GET_FUNC", "true"), "wlan1"),
            "kemi_wlan_ssid_get\nwlan1\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "kemi"}}));
  EXPECT_EQ(radioInterface[1].isInterfaceUp, 0);  // the daemon's table, not ours

  // What it sends: its own name, up required.
  CommandCapture capture;
  // The call blocks until its reply comes, so it runs on a second thread while this one plays the
  // daemon.
  auto call = std::async(std::launch::async, [] { return kemi_wlan_interface_up_set("wlan1", nullptr, 0); });
  // Five lines: the caller's pid, the function, the interface, the output flag and whether the
  // interface must be up. With a null object the request ends at "true" and no object text
  // follows.
  EXPECT_EQ(capture.receive(), ownPid() + "\nkemi_wlan_interface_up_set\nwlan1\nNON_BUFFER_OBJECT_OUTPUT_GET_FUNC\ntrue");
  // The reply has to repeat the function and interface of the request; one that names another
  // function does not end the wait, as the bound test below shows.
  ASSERT_TRUE(bytesDeliver(replyPath("wlan1"), "kemi_wlan_interface_up_set\nwlan1\nQRV_SUCCESS\nNO_PARSING"));
  EXPECT_EQ(call.get(), 0);
}

// A forked child sends its own pid, not the one its parent last sent: its
// reply socket is its own while the parent's is held.
TEST_F(PublicFunctions, ForkedChildSendsItsOwnPid) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  // The parent calls once before the fork, so that a pid remembered from this call would be copied
  // into the child and show up as the wrong reply socket.
  ASSERT_EQ(kemi_wlan_interface_up_set("wlan1", nullptr, 0), 0);
  const ReplyListener parents("wlan1");
  const pid_t child = fork();
  // The child reports through its exit status, since a failed expectation there would not reach
  // the parent's results. _exit also skips the exit handlers and the stdio buffers copied from the
  // parent, which could otherwise be written twice.
  if (child == 0) _exit(kemi_wlan_interface_up_set("wlan1", nullptr, 0) == 0 ? 0 : 1);
  // If waitpid fails, status stays -1. Its low seven bits are all set, which WIFEXITED does not
  // take for a normal exit, so the test fails instead of passing on a leftover 0.
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The peer must listen before the call, because connecting attaches to its control socket. The
// descriptor then belongs to the daemon's process, and this process keeps -1 in its own table.
TEST_F(PublicFunctions, ConnectThroughTheDaemonChangesOnlyTheDaemonsTable) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  EXPECT_EQ(kemi_wlan_interface_connect("wlan0", nullptr, 0), 0);
  EXPECT_TRUE(daemon.waitOutput("fdHostapdSet; radioInterface[0].fd= "));
  EXPECT_EQ(radioInterface[0].fd, -1);
}

TEST_F(PublicFunctions, UnreachableCommandSocketFailsAtOnce) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  // Removing the path leaves the daemon running, so the call still goes to it instead of doing the
  // work in this process, but connect() finds nothing under that name.
  unlink("/var/run/kemi_command_socket");
  const auto start = std::chrono::steady_clock::now();
  int result = 0;
  const std::string out = printed([&] { result = kemi_wlan_interface_connect("wlan0", nullptr, 0); });
  EXPECT_EQ(result, -1);
  EXPECT_LT(secondsSince(start), 2.0);  // no reply is awaited
  EXPECT_NE(out.find("kemi_wlan_function_perform; connect() fail; funcName= 'kemi_wlan_interface_connect'"),
            std::string::npos)
      << out;
  // Giving up leaves no reply socket file behind.
  struct stat file;
  // A nonzero lstat means the path does not exist. lstat rather than stat, so that even a dangling
  // link left there would be noticed.
  EXPECT_NE(lstat(replyPath("wlan0").c_str(), &file), 0);
}

// With no daemon running, the call does its work here. The exact output fixes the order: the
// attach is tried between the vendor's trace_in and trace_out, and without a peer its failure
// still lets the call go on to return -1.
TEST_F(PublicFunctions, WithoutDaemonConnectAttachesInThisProcessFirst) {
  kemi_sim_trace_set(1);
  int result = 0;
  std::string out = printed([&] { result = kemi_wlan_interface_connect("wlan0", nullptr, 0); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(out, "sim: trace_in name= 'kemi_wlan_interface_connect' ifname= 'wlan0'\n"
                 "kemi_wlan_hostapd_event_attach Entry; ifname= 'wlan0'\n"
                 "fdHostapdSet; radio interface 'wlan0' not present ==> Continue\n"
                 "kemi_wlan_hostapd_event_attach; fdHostapdSet ERROR (ifname= 'wlan0') failed ==> cont...\n"
                 "sim: trace_out name= 'kemi_wlan_interface_connect' ifname= 'wlan0' result= -1\n");

  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
  kemi_sim_trace_set(0);
  EXPECT_EQ(kemi_wlan_interface_connect("wlan0", nullptr, 0), 0);
  // Unlike a connect through the daemon, the descriptor lands in this process's own table.
  EXPECT_NE(radioInterface[0].fd, -1);
  EXPECT_TRUE(hostapd.waitOutput("received 'ATTACH'"));
  EXPECT_EQ(kemi_wlan_interface_up_set("wlan0", nullptr, 0), 0);  // connected already; the vendor's part runs
}

// Vendor 0 makes the call return -1 with both trace lines and no message. Vendor 6 gives the fatal
// line instead, with no trace_out after it. The fatal line does not end the process: control comes
// back here and the next call runs.
TEST_F(PublicFunctions, VendorChecksOfConnectAndUpSet) {
  kemi_sim_vendor_set("wlan0", 0);
  kemi_sim_trace_set(1);
  int result = 0;
  EXPECT_EQ(printed([&] { result = kemi_wlan_interface_up_set("wlan0", nullptr, 0); }),
            "sim: trace_in name= 'kemi_wlan_interface_up_set' ifname= 'wlan0'\n"
            "sim: trace_out name= 'kemi_wlan_interface_up_set' ifname= 'wlan0' result= -1\n");
  EXPECT_EQ(result, -1);
  kemi_sim_vendor_set("wlan0", 6);
  EXPECT_EQ(printed([&] { result = kemi_wlan_interface_up_set("wlan0", nullptr, 0); }),
            "sim: trace_in name= 'kemi_wlan_interface_up_set' ifname= 'wlan0'\n"
            "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 1275)\n");
  EXPECT_EQ(printed([&] { result = kemi_wlan_interface_connect("wlan0", nullptr, 0); }),
            "sim: trace_in name= 'kemi_wlan_interface_connect' ifname= 'wlan0'\n"
            "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 1296)\n");
}

TEST_F(PublicFunctions, BoundCoversTheRequestsConnect) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  // The daemon runs, but its command socket accepts nothing: the backlog fills
  // and stays full, however loaded the machine is.
  CommandCapture neverAccepts;
  ASSERT_TRUE(neverAccepts.ok());
  // Connections that got into the backlog stay open until the measured call is over.
  std::vector<int> held;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, "/var/run/kemi_command_socket");
  for (int i = 0; i < 20; ++i) {
    // Non-blocking, so that an attempt on a full backlog fails at once; a blocking connect would
    // hang the test itself here.
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) held.push_back(s); else close(s);
  }
  // Shortened to 800 ms. The call cannot get past connect(), so the time measured below shows that
  // the bound already counts there and not only from the wait for a reply.
  setenv("KEMI_WLAN_REPLY_TIMEOUT_MS", "800", 1);
  const auto start = std::chrono::steady_clock::now();
  int result = 0;
  const std::string out = printed([&] { result = kemi_wlan_interface_up_set("wlan1", nullptr, 0); });
  const double waited = secondsSince(start);
  unsetenv("KEMI_WLAN_REPLY_TIMEOUT_MS");
  for (const int s : held) close(s);
  EXPECT_EQ(result, -1);
  EXPECT_GE(waited, 0.7);
  EXPECT_LT(waited, 2.0);
  EXPECT_NE(out.find("kemi_wlan_function_perform; connect() fail; funcName= 'kemi_wlan_interface_up_set'"),
            std::string::npos)
      << out;
  // errno 11 is EAGAIN, which Linux gives for connect() on a local stream socket whose backlog is
  // still full when the permitted wait is over. It tells this case from a missing socket file or a
  // refused connection.
  EXPECT_NE(out.find("errno= 11 ('Resource temporarily unavailable')"), std::string::npos) << out;
}

TEST_F(PublicFunctions, WaitIsBoundedAndALateReplyFindsNoListener) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  CommandCapture silent;  // takes the requests and never answers
  kemi_sim_trace_set(1);
  // The 30 s bound, shortened for the test.
  setenv("KEMI_WLAN_REPLY_TIMEOUT_MS", "1500", 1);
  const auto start = std::chrono::steady_clock::now();
  int result = 0;
  const std::string out = printed([&] { result = kemi_wlan_interface_up_set("wlan2", nullptr, 0); });
  const double waited = secondsSince(start);
  unsetenv("KEMI_WLAN_REPLY_TIMEOUT_MS");
  EXPECT_EQ(result, -1);
  // The lower limit shows that the call really waited for its 1500 ms; an early error would also
  // return -1 but end far sooner.
  EXPECT_GE(waited, 1.4);
  EXPECT_LT(waited, 3.0);
  EXPECT_NE(out.find("sim: trace_out name= 'kemi_wlan_interface_up_set' ifname= 'wlan2' result= -1\n"),
            std::string::npos);
  // The reply is well formed and matches the request, but the caller has given up and its reply
  // socket is gone, so the delivery itself must fail.
  EXPECT_FALSE(bytesDeliver(replyPath("wlan2"), "kemi_wlan_interface_up_set\nwlan2\nQRV_SUCCESS\nNO_PARSING"));
}

// However the daemon misbehaves, the call ends by its bound, counted from
// its start: a reply socket held silent or a mismatched reply late in the
// bound does not extend it.
struct BoundCase {
  // Names the case in the failure messages through SCOPED_TRACE.
  const char* name;
  // Runs on its own thread once the request has been taken, and gets the path of the caller's
  // reply socket. It may go on after the call has returned.
  std::function<void(const std::string& replyPath)> daemonSide;
};

TEST_F(PublicFunctions, BoundEndsOnTimeWhateverTheDaemonDoes) {
  const BoundCase cases[] = {
      {"never answers", [](const std::string&) {}},
      {"connects to the reply socket and never writes",
       [](const std::string& path) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         strcpy(address.sun_path, path.c_str());
         connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
         // Holds the silent connection 500 ms past the 1000 ms bound, so a read without a limit of
         // its own would end only when this side closes.
         sleepMs(1500);
         close(s);
       }},
      {"connects to the reply socket just before the bound and never writes",
       [](const std::string& path) {
         // About 100 ms of the bound are left when this connects. A wait that started afresh with
         // the connection would end near 1900 ms, not near 1000 ms.
         sleepMs(900);
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         strcpy(address.sun_path, path.c_str());
         connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
         sleepMs(1200);
         close(s);
       }},
      {"sends mismatched replies until past the bound",
       [](const std::string& path) {
         // Fourteen rounds of 100 ms last about 1400 ms, so mismatched replies keep coming until
         // after the bound. Deliveries after the caller has left may fail, and their result is
         // ignored.
         for (int i = 0; i < 14; ++i) {
           bytesDeliver(path, "kemi_wlan_other\nwlan2\nQRV_SUCCESS\nNO_PARSING");
           sleepMs(100);
         }
       }},
  };
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    CommandCapture capture;  // takes the requests in the daemon's place
    auto side = std::async(std::launch::async, [&] {
      // Acting only after the request has arrived ties the delays above to the start of the call.
      // If no request is received, the side does nothing.
      if (capture.receive(2000)) c.daemonSide(replyPath("wlan2"));
    });
    setenv("KEMI_WLAN_REPLY_TIMEOUT_MS", "1000", 1);
    const auto start = std::chrono::steady_clock::now();
    int result = 0;
    printed([&] { result = kemi_wlan_interface_up_set("wlan2", nullptr, 0); });
    const double waited = secondsSince(start);
    unsetenv("KEMI_WLAN_REPLY_TIMEOUT_MS");
    EXPECT_EQ(result, -1);
    EXPECT_GE(waited, 0.95);
    // The narrow window is the point of the test: 100 ms over the bound is too little for a wait
    // that restarts on a connection or on a mismatched reply.
    EXPECT_LT(waited, 1.1);
    // Some sides outlast the call, up to about 2.1 s after the request. They must finish before
    // the next case, which uses the same reply path, or a late connection would disturb it.
    side.get();
  }
}

// The wait is timed by poll with what is left, not by a socket timer (which
// the kernel rounds up at long bounds): the reply socket has none set.
TEST_F(PublicFunctions, WaitSetsNoSocketTimer) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  CommandCapture silent;
  setenv("KEMI_WLAN_REPLY_TIMEOUT_MS", "2500", 1);
  // A thread and not a child process, because it has to see the global fd_daemon_command_ended and
  // the open descriptor of the call that waits on the main thread.
  auto look = std::async(std::launch::async, [] {
    // The look falls at 1500 ms of a 2500 ms bound, so about a second remains before the call
    // ends.
    sleepMs(1500);  // the wait is under way, past its first slice
    // Starts at -1 so that the zeros checked below can only come from getsockopt. A zero time
    // means that no receive timeout is set; a failed getsockopt counts as a failure too.
    struct timeval timer = {-1, -1};
    socklen_t length = sizeof(timer);
    const bool got = getsockopt(fd_daemon_command_ended, SOL_SOCKET, SO_RCVTIMEO, &timer, &length) == 0;
    return got && timer.tv_sec == 0 && timer.tv_usec == 0;
  });
  printed([] { EXPECT_EQ(kemi_wlan_interface_up_set("wlan2", nullptr, 0), -1); });
  unsetenv("KEMI_WLAN_REPLY_TIMEOUT_MS");
  EXPECT_TRUE(look.get());
}

// A daemon killed during the call: the lock is gone, and the call ends
// within about a second with -1 and one line, not at its 30 s bound.
TEST_F(PublicFunctions, DaemonKilledDuringTheCallEndsIt) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  // The slow operation keeps the daemon busy for 5000 ms, so the request sent by the call below is
  // still unanswered when the kill comes at 300 ms.
  ASSERT_TRUE(requestSend(requestText("4711", "kemi_wlan_slow_operation", "wlan1", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC",
                                      "false", objectText({{"ms", "5000"}}))));
  auto kill = std::async(std::launch::async, [&] {
    sleepMs(300);
    // SIGKILL cannot be caught, so the daemon gets no chance to answer or tidy up; the caller has
    // to find out by itself.
    daemon.signal(SIGKILL);
  });
  const auto start = std::chrono::steady_clock::now();
  int result = 0;
  const std::string out = printed([&] { result = kemi_wlan_interface_up_set("wlan2", nullptr, 0); });
  kill.get();
  EXPECT_EQ(result, -1);
  // 0.3 s until the kill plus about a second to notice it leaves some room below 2 s, and is far
  // from the 5 s operation or the 30 s bound.
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_NE(out.find("kemi_wlan_command_ended_socket_wait; kemi_wlan_daemon stopped before it answered; funcName= "
                     "'kemi_wlan_interface_up_set', ifname= 'wlan2' ==> Abort!\n"),
            std::string::npos)
      << out;
}

// Killed and started again within a second: the new daemon holds the lock,
// but never answers what the old one took; the wait notices within about a
// second, as it notices a daemon gone.
TEST_F(PublicFunctions, DaemonReplacedDuringTheCallEndsIt) {
  Daemon first;
  ASSERT_TRUE(first.launch());
  ASSERT_TRUE(requestSend(requestText("4711", "kemi_wlan_slow_operation", "wlan1", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC",
                                      "false", objectText({{"ms", "5000"}}))));
  // Only constructed here; it is launched on the other thread once the first daemon has exited.
  Daemon second;
  auto replace = std::async(std::launch::async, [&] {
    sleepMs(300);
    first.signal(SIGKILL);
    // The first daemon must be gone before the second starts, because its lock is released only
    // when it exits.
    first.waitExit(2000);
    return second.launch();
  });
  const auto start = std::chrono::steady_clock::now();
  int result = 0;
  const std::string out = printed([&] { result = kemi_wlan_interface_up_set("wlan2", nullptr, 0); });
  EXPECT_TRUE(replace.get());
  EXPECT_EQ(result, -1);
  // Half a second more than for a plain kill, since the exit of the first daemon and the launch of
  // the second fall into the same time.
  EXPECT_LT(secondsSince(start), 2.5);
  // The message differs from the one for a stopped daemon: here a daemon is running again, so
  // checking only that one exists would let the call wait on.
  EXPECT_NE(out.find("kemi_wlan_command_ended_socket_wait; kemi_wlan_daemon was replaced before it answered; funcName= "
                     "'kemi_wlan_interface_up_set', ifname= 'wlan2' ==> Abort!\n"),
            std::string::npos)
      << out;
}

// The environment may shorten the bound, never lengthen it.
TEST(ReplyBound, OnlyShortenedByTheEnvironment) {
  // A whole number from 1 to 29999 would be taken as it is, as 500 and 29999 show, and 60000 is
  // cut to 30000. Zero, a negative number, text and an empty value give the full 30000 rather than
  // no wait or an endless one.
  const std::pair<const char*, int> cases[] = {
      {"500", 500}, {"29999", 29999}, {"30000", 30000}, {"60000", 30000}, {"0", 30000},
      {"-5", 30000}, {"abc", 30000}, {"", 30000},
  };
  for (const auto& [value, bound] : cases) {
    setenv("KEMI_WLAN_REPLY_TIMEOUT_MS", value, 1);
    EXPECT_EQ(kemi::publicReplyTimeoutMs(), bound) << value;
  }
  // The variable missing altogether is a case of its own, and unsetting it also keeps the last
  // value from reaching later tests.
  unsetenv("KEMI_WLAN_REPLY_TIMEOUT_MS");
  EXPECT_EQ(kemi::publicReplyTimeoutMs(), 30000);
}

TEST_F(PublicFunctions, EventDescriptor) {
  // 7 stands for an old descriptor in the caller's variable: a failed call must overwrite it with
  // -1, so the caller cannot go on using it. It is set again before the unknown interface is
  // tried, because the first failure has already changed it.
  int fd = 7;
  EXPECT_EQ(printed([&] { EXPECT_EQ(kemi_wlan_event_fd_get("wlan0", &fd), -1); }),
            "kemi_wlan_event_fd_get; fd (radioInterface[0].fd= -1) was NOT set yet (kemi_wlan_interface_connect was "
            "NOT called yet) ==> Abort!\n");
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(printed([&] { EXPECT_EQ(kemi_wlan_event_fd_get("wlan0", nullptr), -1); }),
            "kemi_wlan_event_fd_get; kemiEventFd (ifname= 'wlan0') is NULL ==> Abort!\n");
  fd = 7;
  EXPECT_EQ(printed([&] { EXPECT_EQ(kemi_wlan_event_fd_get("eth0", &fd), -1); }),
            "kemi_wlan_event_fd_get; interfaceIndexGet (ifname= 'eth0') returned error ==> Abort!\n");
  EXPECT_EQ(fd, -1);

  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan3"));
  // Attached directly in this process, because the descriptor is read from this process's table; a
  // connect through a running daemon would leave that at -1.
  ASSERT_EQ(kemi_wlan_hostapd_event_attach("wlan3"), 0);
  EXPECT_EQ(kemi_wlan_event_fd_get("wlan3", &fd), 0);
  EXPECT_EQ(fd, radioInterface[3].fd);
  EXPECT_NE(fd, -1);
}

TEST_F(PublicFunctions, DisconnectAndDetach) {
  // The messages of disconnect contain the pid, so the expected text has to be put together at run
  // time.
  const std::string pid = std::to_string(getpid());
  // Disconnecting an interface that was never connected is no error: the call finds the descriptor
  // at -1, leaves it so and returns 0.
  EXPECT_EQ(printed([] { EXPECT_EQ(kemi_wlan_interface_disconnect("wlan4"), 0); }),
            "kemi_wlan_interface_disconnect Entry; ifname= 'wlan4' (pid= " + pid +
                ")\nfdHostapdReset Entry; ifname= 'wlan4', idx= 4\n"
                "fdHostapdReset; wpaSocket for 'wlan4' already down (radioInterface[4].fd= -1) ==> return\n"
                "kemi_wlan_interface_disconnect Exit; ifname= 'wlan4' (pid= " +
                pid + ")\n");
  // An unknown name is an error. The index is already printed as -1 in the entry line before the
  // lookup is reported as failed, and the Exit line of the successful case is missing.
  EXPECT_EQ(printed([] { EXPECT_EQ(kemi_wlan_interface_disconnect("eth0"), -1); }),
            "kemi_wlan_interface_disconnect Entry; ifname= 'eth0' (pid= " + pid +
                ")\nfdHostapdReset Entry; ifname= 'eth0', idx= -1\n"
                "fdHostapdReset; interfaceIndexGet (ifname= 'eth0') returned error ==> Abort!\n"
                "kemi_wlan_interface_disconnect; fdHostapdReset failed, meaning that kemi_wlan_interface_connect "
                "(ifname= 'eth0') was not established ==> cont...\n");
  EXPECT_EQ(printed([] { EXPECT_EQ(kemi_wlan_hostapd_event_detach("eth0"), -1); }),
            "kemi_wlan_hostapd_event_detach Entry; ifname= 'eth0'\n"
            "kemi_wlan_hostapd_event_detach; interfaceIndexGet (ifname= 'eth0') returned error ==> Abort!\n");

  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan4"));
  ASSERT_EQ(kemi_wlan_hostapd_event_attach("wlan4"), 0);
  // Detaching must clear both the descriptor and the control connection; one left set would make
  // the interface look attached.
  EXPECT_EQ(kemi_wlan_hostapd_event_detach("wlan4"), 0);
  EXPECT_EQ(radioInterface[4].fd, -1);
  EXPECT_EQ(radioInterface[4].wpaSocket, nullptr);
}

// Global because the callback is a plain function that cannot capture a local vector.
std::vector<std::string> callbackEvents;
// The event text is built from its length, so it does not depend on a terminator. The cast of the
// context holds only because the test registers a char array.
void eventCallback(const char* ifname, const char* event, size_t length, void* context) {
  callbackEvents.push_back(std::string(ifname) + ":" + std::string(event, length) + ":" +
                           static_cast<const char*>(context));
}

TEST_F(PublicFunctions, ReportProcessHandsEventsToTheRegisteredCallback) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
  ASSERT_EQ(kemi_wlan_hostapd_event_attach("wlan0"), 0);
  // Static, so that the lambda below can use it without a capture and it stays valid as long as
  // the callback may be called.
  static char context[] = "ctx";
  EXPECT_EQ(printed([] { EXPECT_EQ(kemi_wlan_hostapd_callback_register("wlan0", eventCallback, context), 0); }),
            "kemi_wlan_hostapd_callback_register Entry; ifname= 'wlan0'\n");
  ASSERT_EQ(CtrlPeer::send("/var/run/hostapd/wlan0", "SIM_EVENT CTRL-EVENT-CONNECTED"), "OK\n");
  int fd = -1;
  ASSERT_EQ(kemi_wlan_event_fd_get("wlan0", &fd), 0);
  // The OK above answers the command, while the event travels separately over the attached socket.
  // The pause lets it arrive before it is read.
  sleepMs(50);
  EXPECT_EQ(printed([] { EXPECT_EQ(kemi_wlan_report_process("wlan0"), 0); }),
            "sim: report ifname= 'wlan0' event= '<3>CTRL-EVENT-CONNECTED'\n");
  // The text sent to the peer had no "<3>"; the event arrives with this prefix, and the callback
  // gets it uncut.
  EXPECT_EQ(callbackEvents, (std::vector<std::string>{"wlan0:<3>CTRL-EVENT-CONNECTED:ctx"}));
}

struct OperationFault {
  // The number kemi_sim_op_drop takes to remove one vendor operation.
  int slot;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  int (*call)();
  // The complete output expected, not just a part: callback registration prints its entry line
  // before the missing operation is found, the other two only the fatal line.
  const char* line;
};
TEST_F(PublicFunctions, MissingVendorOperationsAreFatal) {
  const OperationFault faults[] = {
      {180, [] { return kemi_wlan_report_process("wlan1"); }, "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 1327)\n"},
      {177, [] { return kemi_wlan_hostapd_callback_register("wlan1", nullptr, nullptr); },
       "kemi_wlan_hostapd_callback_register Entry; ifname= 'wlan1'\nFATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 1432)\n"},
      {173, [] { return kemi_wlan_daemon_start(); }, "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 1455)\n"},
  };
  for (const auto& f : faults) {
    // The loop does not put the operation back; the reset in TearDown does that.
    kemi_sim_op_drop(f.slot);
    int result = 0;
    EXPECT_EQ(printed([&] { result = f.call(); }), f.line) << f.slot;
    EXPECT_EQ(result, -1);
  }
}

// A vendor operation's own line shows the interface name escaped, while the
// vendor's trace gets the name as it was given.
TEST_F(PublicFunctions, OperationLinesEscapeTheNameTracesGetItAsGiven) {
  kemi_sim_trace_set(1);
  // The name holds a real escape byte, the start of a terminal control sequence. The C++ escape
  // ends at "[", which is not a hex digit.
  const std::string out = printed([] { kemi_wlan_hostapd_callback_register("wlan0\x1B[2J", nullptr, nullptr); });
  kemi_sim_trace_set(0);
  // The doubled backslash means that four printable characters, \x1B, appear in the line in place
  // of the single byte.
  EXPECT_NE(out.find("kemi_wlan_hostapd_callback_register Entry; ifname= 'wlan0\\x1B[2J'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("sim: trace_in name= 'kemi_wlan_hostapd_callback_register' ifname= 'wlan0\x1B[2J'\n"),
            std::string::npos)
      << out;
}

TEST_F(PublicFunctions, DaemonStartUsesTheVendorOfWlan0) {
  kemi_sim_trace_set(1);
  // Changing the vendor of wlan3 must make no difference: the start still succeeds. The same
  // change on wlan0 below makes it return -1 without the "daemon start" line.
  kemi_sim_vendor_set("wlan3", 0);
  // Neither of the two expected results, so a call that never assigned it would be noticed.
  int result = -9;
  EXPECT_EQ(printed([&] { result = kemi_wlan_daemon_start(); }),
            "sim: trace_in name= 'kemi_wlan_daemon_start' ifname= NULL\nsim: daemon start\n"
            "sim: trace_out name= 'kemi_wlan_daemon_start' ifname= NULL result= 0\n");
  EXPECT_EQ(result, 0);
  kemi_sim_vendor_set("wlan0", 0);
  EXPECT_EQ(printed([&] { result = kemi_wlan_daemon_start(); }),
            "sim: trace_in name= 'kemi_wlan_daemon_start' ifname= NULL\n"
            "sim: trace_out name= 'kemi_wlan_daemon_start' ifname= NULL result= -1\n");
  EXPECT_EQ(result, -1);
}

TEST(DaemonCheck, FindsTheRealDaemonAndNothingElse) {
  // Needs a machine with no daemon left over from an earlier test.
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 0);

  // Look-alikes: a longer name with the same first 15 characters, and a
  // command line that merely holds the name.
  ASSERT_EQ(system("cp /bin/sleep /tmp/kemi_wlan_daemon_helper"), 0);
  // Linux keeps only 15 characters of a process name. "kemi_wlan_daemon" has 16, so the daemon and
  // this copy both show as "kemi_wlan_daemo", and that name alone cannot tell them apart.
  Process lookalike;
  ASSERT_TRUE(lookalike.start("/tmp/kemi_wlan_daemon_helper", {"30"}));
  Process mention;
  ASSERT_TRUE(mention.start("/bin/sleep", {"30", "kemi_wlan_daemon"}));
  // Gives the copy time to start running under its new name; a check made too early could pass
  // without having met it.
  sleepMs(100);
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 0);

  // A program named kemi_wlan_daemon does not find itself.
  EXPECT_EQ(system((emulatorPrefix() + daemonCheckProbePath() + " > /tmp/probe.out").c_str()), 0);
  // The probe's own answer is read from its output, since its exit status only tells that it ran.
  EXPECT_EQ(fileRead("/tmp/probe.out"), "0\n");

  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 1);
  EXPECT_EQ(system((emulatorPrefix() + daemonCheckProbePath() + " > /tmp/probe.out").c_str()), 0);
  // With the daemon running, the probe must report 1: leaving itself out must not hide another
  // process of the same name.
  EXPECT_EQ(fileRead("/tmp/probe.out"), "1\n");
  daemon.stop();
  // After the stop the check must go back to 0, so it follows the running process and not
  // something the daemon left behind.
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 0);
}

}  // namespace
