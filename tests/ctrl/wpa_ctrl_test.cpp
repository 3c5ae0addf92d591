// SPDX-License-Identifier: MIT
// The control-interface client against the simulated hostapd peer.
#include "wpa_ctrl.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ctrl/wpa_ctrl_handle.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using kemitest::CtrlPeer;

namespace {

// Exercises the control client by opening real sockets to a simulated hostapd whose options make
// it delay, stay silent or send events first. The fixture owns the peer, and request() wraps one
// command and its reply. Local socket names contain a counter that lives as long as the process,
// and several tests expect it to start at 1, so each needs a process of its own.
constexpr const char* kPeerPath = "/var/run/hostapd/wlan0";

// Rebuilds the name the client gives its own socket, such as /tmp/wpa_ctrl_1234-1 for process
// 1234. It has to stay in step with the client's naming.
std::string localPath(int counter, const std::string& dir = "/tmp") {
  return dir + "/wpa_ctrl_" + std::to_string(getpid()) + "-" + std::to_string(counter);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Global because the callback gets no context argument; a test clears it before it counts events.
std::vector<std::string> events;
void eventCollect(char* msg, size_t len) {
  // Reads one byte past the reported length, which is valid only because the client keeps room for
  // a terminator.
  EXPECT_EQ(msg[len], '\0');
  events.emplace_back(msg, len);
}

struct Reply {
  int result;
  std::string text;
};
// len goes in as the room in the buffer and comes back as the reply's length. The text is filled
// only on success, so an empty text alone does not tell failure from an empty reply.
Reply request(wpa_ctrl* ctrl, const std::string& cmd, size_t room = 256, void (*cb)(char*, size_t) = nullptr) {
  std::vector<char> buf(room);
  size_t len = room;
  const int r = wpa_ctrl_request(ctrl, cmd.data(), cmd.size(), buf.data(), &len, cb);
  return {r, r == 0 ? std::string(buf.data(), len) : std::string()};
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class WpaCtrl : public ::testing::Test {
 protected:
  void peer(const std::vector<std::string>& options = {}) { ASSERT_TRUE(server.launch(kPeerPath, options)); }
  CtrlPeer server;
};

TEST_F(WpaCtrl, LocalPathsCountEveryOpenThatMadeASocket) {
  peer();
  wpa_ctrl* first = wpa_ctrl_open(kPeerPath);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(exists(localPath(1)));
  // The failed open still uses up number 2, so the next one gets 3, but its socket file is
  // removed.
  EXPECT_EQ(wpa_ctrl_open("/var/run/hostapd/missing"), nullptr);  // socket made, connect failed
  EXPECT_FALSE(exists(localPath(2)));
  // A relative directory is not used; the socket lands in /tmp as with the plain open.
  wpa_ctrl* third = wpa_ctrl_open2(kPeerPath, "relative/dir");
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(exists(localPath(3)));
  mkdir("/var/run/x", 0755);
  wpa_ctrl* fourth = wpa_ctrl_open2(kPeerPath, "/var/run/x");
  ASSERT_NE(fourth, nullptr);
  EXPECT_TRUE(exists(localPath(4, "/var/run/x")));
  wpa_ctrl_close(first);
  wpa_ctrl_close(third);
  wpa_ctrl_close(fourth);
  EXPECT_FALSE(exists(localPath(1)));
  EXPECT_FALSE(exists(localPath(4, "/var/run/x")));
  wpa_ctrl_close(nullptr);
}

TEST_F(WpaCtrl, StaleLocalFileIsRemovedAndATakenPathSkipped) {
  peer();
  {
    // A socket file its process left behind: removed, and the first path used.
    kemitest::SocketListener stale(localPath(1));
  }
  struct stat before;
  ASSERT_EQ(stat(localPath(1).c_str(), &before), 0);
  wpa_ctrl* ctrl = wpa_ctrl_open(kPeerPath);
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(std::string(ctrl->local_addr.sun_path), localPath(1));
  struct stat after;
  ASSERT_EQ(stat(localPath(1).c_str(), &after), 0);
  // A different inode shows that the old file was replaced and not reused.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(request(ctrl, "PING").text, "PONG\n");
  wpa_ctrl_close(ctrl);
  // Paths that cannot be freed (directories) are skipped for counter values
  // nobody can foresee: no number of squatted paths stops an open.
  for (int n = 2; n <= 3001; ++n) ASSERT_EQ(mkdir(localPath(n).c_str(), 0755), 0) << n;
  ctrl = wpa_ctrl_open(kPeerPath);
  ASSERT_NE(ctrl, nullptr);
  struct stat local;
  // The counter value is not predictable here, so the path is read from the handle.
  ASSERT_EQ(stat(ctrl->local_addr.sun_path, &local), 0);
  EXPECT_TRUE(S_ISSOCK(local.st_mode));
  EXPECT_EQ(request(ctrl, "PING").text, "PONG\n");
  wpa_ctrl_close(ctrl);
}

TEST_F(WpaCtrl, TooLongPathsFailWithoutLeavingALocalFile) {
  // 9 + 99 = 108 characters fill the whole of sun_path on Linux and leave no byte for the
  // terminator.
  const std::string dest = "/var/run/" + std::string(108 - 9, 'p');
  ASSERT_EQ(dest.size(), 108u);
  EXPECT_EQ(wpa_ctrl_open(dest.c_str()), nullptr);
  EXPECT_FALSE(exists(localPath(1)));
  // 101 characters plus the 10 of "/wpa_ctrl_" make 111, too long even before the pid is added.
  const std::string dir = "/" + std::string(100, 'd');
  EXPECT_EQ(wpa_ctrl_open2(kPeerPath, dir.c_str()), nullptr);
  EXPECT_EQ(wpa_ctrl_open(nullptr), nullptr);
}

TEST_F(WpaCtrl, AbstractDestination) {
  std::random_device rd;
  // Abstract names have no file and are shared across the network namespace, so a random part
  // keeps parallel runs apart.
  const std::string name = "kemi-test-" + std::to_string(rd());
  ASSERT_TRUE(server.launch("@" + name));
  wpa_ctrl* ctrl = wpa_ctrl_open(("@abstract:" + name).c_str());
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(request(ctrl, "PING").text, "PONG\n");
  wpa_ctrl_close(ctrl);
}

TEST_F(WpaCtrl, EventsBeforeTheReplyGoToTheCallbackTerminated) {
  peer({"--events-before-reply", "2"});
  wpa_ctrl* ctrl = wpa_ctrl_open(kPeerPath);
  ASSERT_NE(ctrl, nullptr);
  events.clear();
  const Reply r = request(ctrl, "PING", 256, eventCollect);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "PONG\n");
  EXPECT_EQ(events, (std::vector<std::string>{"<3>EVENT-1", "<3>EVENT-2"}));

  // An event that fills the buffer loses its last byte to the terminator;
  // without a callback events are dropped.
  events.clear();
  // Five bytes hold "PONG\n" exactly, as a reply needs no terminator. The event is first cut to
  // "<3>EV", then its last byte gives way to the terminator, leaving "<3>E".
  const Reply small = request(ctrl, "PING", 5, eventCollect);
  EXPECT_EQ(small.text, "PONG\n");
  EXPECT_EQ(events, (std::vector<std::string>{"<3>E", "<3>E"}));
  EXPECT_EQ(request(ctrl, "PING").text, "PONG\n");
  wpa_ctrl_close(ctrl);
}

TEST_F(WpaCtrl, ReplyIsCutToTheBufferAndEmptyRepliesCount) {
  peer();
  wpa_ctrl* ctrl = wpa_ctrl_open(kPeerPath);
  ASSERT_NE(ctrl, nullptr);
  // Eight bytes take only the start of the answer. The socket keeps message boundaries, so the
  // remainder is discarded and cannot show up in the next reply.
  const Reply cut = request(ctrl, "WHATEVER", 8);
  EXPECT_EQ(cut.result, 0);
  EXPECT_EQ(cut.text, "UNKNOWN ");
  EXPECT_EQ(request(ctrl, "PING").text, "PONG\n");  // the rest was lost
  wpa_ctrl_close(ctrl);

  server.stop();
  peer({"--empty-reply"});
  ctrl = wpa_ctrl_open(kPeerPath);
  const Reply empty = request(ctrl, "STATUS");
  // A message of zero length is a valid reply, not an error or a closed connection.
  EXPECT_EQ(empty.result, 0);
  EXPECT_EQ(empty.text, "");
  wpa_ctrl_close(ctrl);
}

TEST_F(WpaCtrl, AttachWantsExactlyOk) {
  peer();
  wpa_ctrl* ctrl = wpa_ctrl_open(kPeerPath);
  EXPECT_EQ(wpa_ctrl_attach(ctrl), 0);
  EXPECT_EQ(wpa_ctrl_detach(ctrl), 0);
  wpa_ctrl_close(ctrl);
  server.stop();
  // Without the trailing newline the answer does not count as consent, and the attach fails.
  peer({"--attach-reply", "OK"});
  ctrl = wpa_ctrl_open(kPeerPath);
  EXPECT_EQ(wpa_ctrl_attach(ctrl), -1);
  wpa_ctrl_close(ctrl);
}

TEST_F(WpaCtrl, RecvAndPending) {
  peer();
  wpa_ctrl* ctrl = wpa_ctrl_open(kPeerPath);
  ASSERT_EQ(wpa_ctrl_attach(ctrl), 0);
  char buf[64];
  size_t len = sizeof(buf);
  const auto start = std::chrono::steady_clock::now();
  // With nothing queued, recv returns at once instead of waiting, and leaves len alone so that it
  // can be used again below.
  EXPECT_EQ(wpa_ctrl_recv(ctrl, buf, &len), -1);
  EXPECT_LT(secondsSince(start), 0.5);
  EXPECT_EQ(len, sizeof(buf));
  EXPECT_EQ(wpa_ctrl_pending(ctrl), 0);

  EXPECT_EQ(CtrlPeer::send(kPeerPath, "SIM_EVENT AP-STA-CONNECTED 02:00:00:00:00:01"), "OK\n");
  // The event arrives on its own time after the peer has answered the sender, hence the polling.
  EXPECT_TRUE(kemitest::eventually([&] { return wpa_ctrl_pending(ctrl) == 1; }));
  ASSERT_EQ(wpa_ctrl_recv(ctrl, buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "<3>AP-STA-CONNECTED 02:00:00:00:00:01");
  EXPECT_EQ(wpa_ctrl_get_fd(ctrl), ctrl->s);

  // A failed readiness test answers 0.
  const int s = ctrl->s;
  close(s);
  EXPECT_EQ(wpa_ctrl_pending(ctrl), 0);
  // The descriptor is already closed; its number could meanwhile belong to something else, so the
  // handle must not close it again.
  ctrl->s = -1;
  wpa_ctrl_close(ctrl);
}

TEST_F(WpaCtrl, DescriptorsAbove1024Work) {
  peer();
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  // The soft limit can be raised only up to the hard one, so the test is skipped where 2100 is out
  // of reach.
  if (limit.rlim_max < 2100) GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
  limit.rlim_cur = 2100;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  wpa_ctrl* ctrl = wpa_ctrl_open(kPeerPath);
  ASSERT_NE(ctrl, nullptr);
  // Moves the connected socket to number 2000, beyond the 1024 descriptors that select() can
  // handle. The connection survives closing the original number.
  ASSERT_EQ(dup2(ctrl->s, 2000), 2000);
  close(ctrl->s);
  ctrl->s = 2000;
  EXPECT_EQ(request(ctrl, "PING").text, "PONG\n");
  ASSERT_EQ(wpa_ctrl_attach(ctrl), 0);
  CtrlPeer::send(kPeerPath, "SIM_EVENT hello");
  EXPECT_TRUE(kemitest::eventually([&] { return wpa_ctrl_pending(ctrl) == 1; }));
  wpa_ctrl_close(ctrl);
}

TEST_F(WpaCtrl, SilentPeerGivesMinusTwoAndTheLateReplyAnswersTheNextRequest) {
  peer({"--delay-ms", "11000"});
  wpa_ctrl* ctrl = wpa_ctrl_open(kPeerPath);
  const auto start = std::chrono::steady_clock::now();
  // The client gives up after about ten seconds, one second before the peer's delayed answer.
  EXPECT_EQ(request(ctrl, "PING").result, -2);
  EXPECT_GE(secondsSince(start), 9.9);
  const Reply late = request(ctrl, "STATUS");
  EXPECT_EQ(late.result, 0);
  // Replies are not matched to requests: the answer to PING is taken as the one to STATUS. After a
  // timeout the handle can therefore be one reply behind.
  EXPECT_EQ(late.text, "PONG\n");
  wpa_ctrl_close(ctrl);
}

TEST_F(WpaCtrl, FullPeerQueueEndsTheSendRetriesAfterFiveSeconds) {
  peer({"--no-read"});
  wpa_ctrl* ctrl = wpa_ctrl_open(kPeerPath);
  ASSERT_NE(ctrl, nullptr);
  // Sends until the peer's queue is full. EAGAIN afterwards shows that the socket does not block,
  // so request() has to do its own retrying.
  while (send(ctrl->s, "FILL", 4, 0) == 4) {
  }
  ASSERT_EQ(errno, EAGAIN);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(request(ctrl, "PING").result, -1);
  const double waited = secondsSince(start);
  EXPECT_GE(waited, 5.0);
  // The upper bound leaves slack for the pauses between retries and a busy machine.
  EXPECT_LT(waited, 8.5);
  wpa_ctrl_close(ctrl);
}

}  // namespace
