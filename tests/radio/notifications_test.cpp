// SPDX-License-Identifier: MIT
// Radios seen through the real daemon: connect commands, events, SIGUSR1,
// SIGUSR2 and crash recovery, with one simulated peer per radio.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

// Restarts the search one character after each hit, so overlapping matches count as well: "aa" is
// counted twice in "aaa". The log fragments passed in here cannot overlap themselves, so the
// result is the number of printed lines that hold them.
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// A test starts simulated peers at control socket paths, launches the daemon, drives it with
// requests and signals, and then judges it by the reply text and the captured output. Googletest
// builds a new fixture object for each test, so a daemon and its radio state are not carried over
// to the next one.
class Radios : public ::testing::Test {
 protected:
  // ASSERT_TRUE needs a void function and returns from this helper alone: a failed launch marks
  // the test as failed, but the test body still runs on.
  void launch(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(daemon.launch(args, env));
  }
  // The reference stays good when later calls make the vector grow, because the vector holds
  // pointers and the peer itself does not move. It ends with peers.clear().
  CtrlPeer& peer(const std::string& path, const std::vector<std::string>& options = {}) {
    peers.push_back(std::make_unique<CtrlPeer>());
    EXPECT_TRUE(peers.back()->launch(path, options));
    return *peers.back();
  }
  // The optional is empty when no reply came. Comparing an empty optional with a string gives
  // false, so a missing reply fails an EXPECT_EQ just as a wrong one does.
  std::optional<std::string> connect(const std::string& ifname) {
    return roundTrip(requestText(ownPid(), "kemi_wlan_interface_connect", ifname), ifname);
  }
  // The full text of a successful reply: function, interface, return value and parsing marker on
  // separate lines, without a final newline. Tests compare it whole, so added or missing text
  // fails them.
  std::string connected(const std::string& ifname) {
    return "kemi_wlan_interface_connect\n" + ifname + "\nQRV_SUCCESS\nNO_PARSING";
  }
  // Sends a signal and waits until the daemon has answered a command after it.
  void signalAndSettle(int signum) {
    // The signal is handled asynchronously. Without the pause the command could be answered first,
    // and the output would then be read before the notification had printed its lines.
    daemon.signal(signum);
    sleepMs(50);
    settle();
  }
  // This checks that some reply came, not what it says. The up-set also marks wlan5 as up, which
  // disturbs nothing because the tests here query the up state of wlan0, wlan1 and wlan2 only.
  void settle() { EXPECT_TRUE(roundTrip(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan5"), "wlan5")); }
  // Keeps the daemon busy on wlan1 for ms milliseconds.
  bool slowCommandSend(const char* ms) {
    // Returns once the request is sent, without waiting for its answer. A test that wants the
    // answer must set up a ReplyListener for wlan1 beforehand.
    return requestSend(requestText(ownPid(), "kemi_wlan_slow_operation", "wlan1", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC",
                                   "false", objectText({{"ms", ms}})));
  }
  // The "true" asks the daemon to refuse the command unless the radio is marked up. QRV_FAILURE
  // therefore means not up, while success brings the ssid object, which makes this a probe of the
  // daemon's up flag.
  std::optional<std::string> upRequired(const std::string& ifname) {
    return roundTrip(requestText(ownPid(), "kemi_wlan_ssid_get", ifname, "OBJECT_OUTPUT_GET_FUNC", "true"), ifname);
  }

  Daemon daemon;
  // Members are destroyed in reverse order of declaration, so at the end of a test the peers go
  // first and the daemon after them.
  std::vector<std::unique_ptr<CtrlPeer>> peers;
};

// The three radios cover the choices: wlan0 has a hostapd socket only, wlan1 a wpa_supplicant
// socket only, and wlan2 has both, where hostapd must win.
TEST_F(Radios, ConnectProbesHostapdThenWpaSupplicant) {
  auto& ap = peer("/var/run/hostapd/wlan0");
  auto& sta = peer("/var/run/wpa_supplicant/wlan1");
  auto& both = peer("/var/run/hostapd/wlan2");
  auto& unused = peer("/var/run/wpa_supplicant/wlan2");
  launch();
  EXPECT_EQ(connect("wlan0"), connected("wlan0"));
  EXPECT_EQ(connect("wlan1"), connected("wlan1"));
  EXPECT_EQ(connect("wlan2"), connected("wlan2"));
  EXPECT_TRUE(ap.waitOutput("received 'ATTACH'"));
  EXPECT_TRUE(sta.waitOutput("received 'ATTACH'"));
  EXPECT_TRUE(both.waitOutput("received 'ATTACH'"));
  // This comes after wlan2's hostapd peer has reported its ATTACH, so the choice for wlan2 is
  // already made when the silence of the other peer is checked.
  EXPECT_EQ(unused.output().find("ATTACH"), std::string::npos);
  const std::string out = daemon.output();
  // Just wlan1 was reached through wpa_supplicant. A second such line would mean that wlan2 took
  // the wrong socket.
  EXPECT_EQ(countOf(out, "exists - STA Mode"), 1) << out;
  EXPECT_NE(out.find("fdHostapdSet; Radio 'wlan1' exists - STA Mode\n"), std::string::npos);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(out.find("fdHostapdSet; radioInterface[" + std::to_string(i) + "].fd= "), std::string::npos);

  // Already connected: success and no line.
  daemon.mark();
  EXPECT_EQ(connect("wlan0"), connected("wlan0"));
  EXPECT_EQ(daemon.outputSinceMark(), "");
}

TEST_F(Radios, RefusedAttachLeavesHalfConnectedAndARetryLeaksNothing) {
  launch();
  {
    // This peer accepts the connection but answers FAIL to ATTACH, so the failure comes after the
    // daemon has already opened its socket.
    auto& refusing = peer("/var/run/hostapd/wlan0", {"--attach-reply", "FAIL\n"});
    EXPECT_EQ(connect("wlan0"), "kemi_wlan_interface_connect\nwlan0\nQRV_FAILURE\nNO_PARSING");
    EXPECT_TRUE(daemon.waitOutput("fdHostapdSet; ERROR: wpa_ctrl_attach for 'wlan0' failed!\n"
                                  "kemiDaemonStart; fdHostapdSet failed"));
    // What the first failure leaves open is the baseline. The five retries below must end at the
    // same count, so each has to reuse or close what the one before it opened.
    const int halfConnected = restingDescriptorCount(daemon.pid());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(connect("wlan0"), "kemi_wlan_interface_connect\nwlan0\nQRV_FAILURE\nNO_PARSING");
    EXPECT_EQ(restingDescriptorCount(daemon.pid()), halfConnected);
    refusing.stop();
  }
  // The old peer is stopped and its object destroyed before a new one takes over the same path.
  // The block above keeps the reference to it from being used after this point.
  peers.clear();
  auto& good = peer("/var/run/hostapd/wlan0");
  EXPECT_EQ(connect("wlan0"), connected("wlan0"));
  EXPECT_TRUE(good.waitOutput("received 'ATTACH'"));
}

TEST_F(Radios, EventsGoToTheReportHandlerAfterTheWaitingCommand) {
  peer("/var/run/hostapd/wlan0");
  launch({}, {"KEMI_SIM_TRACE=1"});
  ASSERT_EQ(connect("wlan0"), connected("wlan0"));
  // The peer passes on the text after SIM_EVENT as an event, and it reaches the daemon with "<3>"
  // in front, as the next line expects.
  EXPECT_EQ(CtrlPeer::send("/var/run/hostapd/wlan0", "SIM_EVENT AP-STA-CONNECTED 02:00:00:00:00:01"), "OK\n");
  EXPECT_TRUE(daemon.waitOutput("sim: report ifname= 'wlan0' event= '<3>AP-STA-CONNECTED 02:00:00:00:00:01'\n"));

  // While a slow command runs, an event and a command arrive: the command goes first.
  ReplyListener slow("wlan1");
  // Both listeners exist before their requests are sent, so the reply sockets are there whenever
  // the daemon answers.
  ReplyListener next("wlan2");
  ASSERT_TRUE(slowCommandSend("500"));
  // Lets the daemon get into the 500 ms command. About 400 ms remain for the event and the next
  // request to arrive while it is still busy.
  sleepMs(100);
  daemon.mark();
  // The event is sent before the wlan2 request, so plain arrival order would handle it first. The
  // test shows that the waiting command overtakes it.
  CtrlPeer::send("/var/run/hostapd/wlan0", "SIM_EVENT second");
  ASSERT_TRUE(requestSend(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan2")));
  EXPECT_TRUE(slow.receive());
  EXPECT_TRUE(next.receive());
  EXPECT_TRUE(daemon.waitOutput("event= '<3>second'", 5000, true));
  const std::string out = daemon.outputSinceMark();
  // The trace names radios by index, so index 2 is the queued wlan2 command and not the slow one
  // on wlan1.
  const size_t command = out.find("sim: kemiWlanMapperReload index= 2");
  const size_t event = out.find("sim: report ifname= 'wlan0' event= '<3>second'");
  ASSERT_NE(command, std::string::npos) << out;
  // A missing event would give npos, which is larger than any position and would pass here. The
  // waitOutput above is what proves that the event was reported.
  EXPECT_LT(command, event) << out;
}

// Under a flood of commands whose requests are all there, an event waits
// behind at most 8 of them, or behind as many as take 10 ms.
TEST_F(Radios, EventsWaitBehindAtMostEightCommandsOrTenMilliseconds) {
  peer("/var/run/hostapd/wlan0");
  launch({}, {"KEMI_SIM_TRACE=1"});
  ASSERT_EQ(connect("wlan0"), connected("wlan0"));
  struct Flood {
    const char* name;
    const char* commandMs;  // each queued command's own time ("" for an up-set)
    int mostBefore;         // commands run before the event at the most
  };
  // Two 5 ms commands fill the 10 ms, and the limit of 3 leaves room for one more. The up-sets are
  // short, so for them the count of eight is the limit that applies.
  const Flood floods[] = {{"fast commands: eight", "", 8}, {"5 ms commands: 10 ms", "5", 3}};
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    // No listener is set up for this command's answer. It serves only to hold the daemon while the
    // event and the 30 requests pile up.
    ASSERT_TRUE(slowCommandSend("400"));  // everything below arrives meanwhile
    sleepMs(100);
    daemon.mark();
    // The event first: the requests fill the backlog behind it.
    CtrlPeer::send("/var/run/hostapd/wlan0", std::string("SIM_EVENT flood ") + f.name);
    std::vector<std::unique_ptr<ReplyListener>> replies;
    for (int i = 0; i < 30; ++i) {
      // The reply socket depends on the pid as well as the interface. Made-up pids from 84000 to
      // 84029 give the 30 requests on wlan2 a reply socket each.
      const std::string pid = std::to_string(84000 + i);
      replies.push_back(std::make_unique<ReplyListener>("wlan2", pid));
      const std::string request =
          f.commandMs[0] == '\0'
              ? requestText(pid, "kemi_wlan_interface_up_set", "wlan2")
              : requestText(pid, "kemi_wlan_slow_operation", "wlan2", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "false",
                            objectText({{"ms", f.commandMs}}));
      ASSERT_TRUE(requestSend(request));
    }
    // Waits for all answers before the output is read, so that the reload lines of the whole flood
    // are in it.
    for (auto& reply : replies) EXPECT_TRUE(reply->receive(5000).has_value());
    EXPECT_TRUE(daemon.waitOutput(std::string("event= '<3>flood ") + f.name + "'", 5000, true));
    const std::string out = daemon.outputSinceMark();
    // If the event were missing, find would give npos and substr would return the whole output.
    // All 30 reloads would then count as earlier ones and the limit below would fail.
    const std::string before = out.substr(0, out.find(std::string("event= '<3>flood ") + f.name));
    // The slow command's own reload came before the mark; each later one is a queued command's.
    EXPECT_LE(countOf(before, "sim: kemiWlanMapperReload index= 2"), f.mostBefore) << out;
    // Shows that the whole flood ran. Without it the upper limit would also hold if hardly any
    // command had been carried out.
    EXPECT_GE(countOf(out, "sim: kemiWlanMapperReload index= 2"), 30) << out;
  }
}

// The up notification goes through the radios in index order and ends at the first one it cannot
// connect, so radios behind a missing one are not tried in that run.
TEST_F(Radios, UpNotificationStopsAtTheFirstRadioThatFails) {
  launch();
  daemon.mark();
  signalAndSettle(SIGUSR1);
  // With no peer at all, wlan0 already fails. The comparison is exact, so it also shows that wlan1
  // to wlan5 were not tried.
  EXPECT_EQ(daemon.outputSinceMark(), "fdHostapdSet; radio interface 'wlan0' not present ==> Continue\n");

  peer("/var/run/hostapd/wlan0");
  peer("/var/run/wpa_supplicant/wlan1");
  auto& wlan3 = peer("/var/run/hostapd/wlan3");
  daemon.mark();
  signalAndSettle(SIGUSR1);
  const std::string out = daemon.outputSinceMark();
  EXPECT_NE(out.find("radioInterface[0].fd= "), std::string::npos) << out;
  EXPECT_NE(out.find("radioInterface[1].fd= "), std::string::npos) << out;
  EXPECT_NE(out.find("fdHostapdSet; radio interface 'wlan2' not present ==> Continue\n"), std::string::npos) << out;
  // wlan3 has a running peer, yet it must not appear, because the run ended at wlan2.
  EXPECT_EQ(out.find("wlan3"), std::string::npos) << out;
  EXPECT_EQ(wlan3.output().find("ATTACH"), std::string::npos);

  // wlan0 and wlan1 are left as they are; the notification goes on to wlan2.
  daemon.mark();
  signalAndSettle(SIGUSR1);
  // Connected radios print nothing when they are passed over, so the line for wlan2 is the whole
  // output.
  EXPECT_EQ(daemon.outputSinceMark(), "fdHostapdSet; radio interface 'wlan2' not present ==> Continue\n");
  // The up notification does not mark radios up.
  EXPECT_EQ(upRequired("wlan0"), "kemi_wlan_ssid_get\nwlan0\nQRV_FAILURE\nNO_PARSING");
}

// What counts is whether a socket file is present, not whether a peer answers. wlan0 is frozen but
// keeps its file and wlan1 keeps one of two, so both stay connected, while wlan2 has lost both.
TEST_F(Radios, DownNotificationResetsOnlyRadiosWhoseSocketFilesAreGone) {
  auto& wlan0 = peer("/var/run/hostapd/wlan0");
  auto& wlan1 = peer("/var/run/hostapd/wlan1");
  peer("/var/run/wpa_supplicant/wlan1");
  auto& wlan2 = peer("/var/run/hostapd/wlan2");
  // The argument "1" starts crash recovery, which connects the radios it can and marks them up.
  // The up checks at the end of the test need that state.
  launch({"1"});
  // wlan5 is the last radio that recovery tries, so its failure line shows that recovery is over
  // and the peers may now be disturbed.
  ASSERT_TRUE(daemon.waitOutput("main; fdHostapdSet failed (ifname= 'wlan5')"));
  wlan0.signal(SIGSTOP);  // present but no longer answering
  wlan1.vanish();         // its wpa_supplicant file is still there
  wlan2.vanish();         // both files gone
  daemon.mark();
  signalAndSettle(SIGUSR2);
  std::string expected = "hostapdDownNotification; disconnect connection for all existing interfaces\n"
                         "fdHostapdReset Entry; ifname= 'wlan2', idx= 2\n";
  // wlan3 to wlan5 were never connected, so each prints its entry line and then "already down"
  // with descriptor -1. wlan2 was connected and has the entry line alone.
  for (int i = 3; i < 6; ++i)
    expected += "fdHostapdReset Entry; ifname= 'wlan" + std::to_string(i) + "', idx= " + std::to_string(i) +
                "\nfdHostapdReset; wpaSocket for 'wlan" + std::to_string(i) + "' already down (radioInterface[" +
                std::to_string(i) + "].fd= -1) ==> return\n";
  // An exact comparison, which also shows that nothing was printed for wlan0 and wlan1.
  EXPECT_EQ(daemon.outputSinceMark(), expected);
  wlan0.signal(SIGCONT);

  // Reset radios are no longer up; the others still are.
  EXPECT_EQ(upRequired("wlan2"), "kemi_wlan_ssid_get\nwlan2\nQRV_FAILURE\nNO_PARSING");
  EXPECT_EQ(upRequired("wlan0"), "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" +
                                     objectText({{"ssid", "kemi"}}));
}

// A peer that restarted has a new socket file at the same path: the down
// notification resets the radio all the same, and it can be connected again.
TEST_F(Radios, DownNotificationResetsARadioWhosePeerRestarted) {
  auto& first = peer("/var/run/hostapd/wlan3");
  launch();
  ASSERT_EQ(connect("wlan3"), connected("wlan3"));
  first.stop();  // killed: its socket file stays until the new peer replaces it
  // By the time the signal is sent a file exists at this path again, so a mere check that the file
  // is present would leave the radio tied to the dead peer.
  auto& second = peer("/var/run/hostapd/wlan3");
  daemon.mark();
  signalAndSettle(SIGUSR2);
  const std::string out = daemon.outputSinceMark();
  EXPECT_NE(out.find("fdHostapdReset Entry; ifname= 'wlan3', idx= 3\n"), std::string::npos) << out;
  // An "already down" line would mean that the radio had lost its connection earlier, and the
  // reset would then prove nothing about the replaced file.
  EXPECT_EQ(out.find("wpaSocket for 'wlan3' already down"), std::string::npos) << out;
  ASSERT_EQ(connect("wlan3"), connected("wlan3"));
  // The ATTACH must show up in the new peer's own output, which proves that the second connect
  // reached the new socket.
  EXPECT_TRUE(second.waitOutput("ctrl_peer: received 'ATTACH'"));
}

TEST_F(Radios, FailingResetIsReportedAndTheOtherRadiosGoOn) {
  // The variable makes the simulated operation in slot 176 fail. The expected text shows that this
  // is the hostapd interface reset.
  launch({}, {"KEMI_SIM_FAIL_OP=176"});
  {
    auto& wlan0 = peer("/var/run/hostapd/wlan0");
    ASSERT_EQ(connect("wlan0"), connected("wlan0"));
    wlan0.vanish();
  }
  daemon.mark();
  signalAndSettle(SIGUSR2);
  const std::string out = daemon.outputSinceMark();
  // The lines are searched as one string, so they must follow each other directly. The last one,
  // the entry for wlan1, proves that the loop went on after the failure.
  EXPECT_NE(out.find("fdHostapdReset Entry; ifname= 'wlan0', idx= 0\n"
                     "fdHostapdReset; kemi_wlan_hostapd_interface_reset ERROR (ifname= 'wlan0')\n"
                     "hostapdDownNotification; fdHostapdReset failed, meaning that kemi_wlan_interface_connect "
                     "(ifname= 'wlan0') was not established ==> cont...\n"
                     "fdHostapdReset Entry; ifname= 'wlan1', idx= 1\n"),
            std::string::npos)
      << out;
}

TEST_F(Radios, SignalsDuringALongCommandRunBeforeTheNextWaitAndOnce) {
  peer("/var/run/hostapd/wlan0");
  launch({}, {"KEMI_SIM_TRACE=1"});
  ReplyListener slow("wlan1");
  ReplyListener next("wlan2");
  // The 700 ms command leaves enough time for three signals and a request to arrive while the
  // daemon is still busy, at roughly 150 to 170 ms.
  ASSERT_TRUE(slowCommandSend("700"));
  sleepMs(150);
  daemon.mark();
  daemon.signal(SIGUSR1);
  sleepMs(20);
  daemon.signal(SIGUSR1);
  daemon.signal(SIGUSR2);
  ASSERT_TRUE(requestSend(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan2")));
  EXPECT_TRUE(slow.receive());
  EXPECT_TRUE(next.receive());
  const std::string out = daemon.outputSinceMark();
  // A second up run would find wlan0 connected and print nothing for it. The count of "not
  // present" lines below is therefore what shows that the two SIGUSR1 led to one run.
  EXPECT_EQ(countOf(out, "radioInterface[0].fd= "), 1) << out;
  EXPECT_EQ(countOf(out, "not present ==> Continue"), 1) << out;  // one up run, stopping at wlan1
  EXPECT_EQ(countOf(out, "disconnect connection for all existing interfaces"), 1) << out;
  // Positions in the output stand for the order of events: both notifications must have printed
  // before the queued wlan2 command reloads its mapper.
  const size_t up = out.find("radioInterface[0].fd= ");
  const size_t down = out.find("disconnect connection");
  const size_t command = out.find("sim: kemiWlanMapperReload index= 2");
  EXPECT_LT(up, command) << out;
  EXPECT_LT(down, command) << out;
}

// Unlike the SIGUSR1 run, recovery does not stop at a radio that fails: wlan1 is missing, and
// wlan2 is still connected and marked up.
TEST_F(Radios, CrashRecoveryConnectsAndMarksUpEveryRadioItCan) {
  peer("/var/run/hostapd/wlan0");
  peer("/var/run/wpa_supplicant/wlan2");
  launch({"1"});
  ASSERT_TRUE(daemon.waitOutput("main; fdHostapdSet failed (ifname= 'wlan5')\n"));
  const std::string out = daemon.output();
  const char* lines[] = {
      "main; *** KEMI Daemon Crash Recovery *** KEMI tries to connect to hostapd/supplicant interfaces\n",
      "main; set isInterfaceUp to 'true'; ifname='wlan0'\n",
      "main; fdHostapdSet failed (ifname= 'wlan1')\n",
      "fdHostapdSet; Radio 'wlan2' exists - STA Mode\n",
      "main; set isInterfaceUp to 'true'; ifname='wlan2'\n",
      "main; fdHostapdSet failed (ifname= 'wlan3')\n",
      "main; fdHostapdSet failed (ifname= 'wlan4')\n",
      "main; fdHostapdSet failed (ifname= 'wlan5')\n",
  };
  size_t pos = 0;
  for (const char* line : lines) {
    const size_t found = out.find(line, pos);
    ASSERT_NE(found, std::string::npos) << line << "\n" << out;
    // The next search starts at the line just found, so the lines must appear in this order,
    // though others may lie between them.
    pos = found;
  }
  EXPECT_EQ(upRequired("wlan0"), "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" +
                                     objectText({{"ssid", "kemi"}}));
  EXPECT_EQ(upRequired("wlan1"), "kemi_wlan_ssid_get\nwlan1\nQRV_FAILURE\nNO_PARSING");
}

TEST_F(Radios, SignalStormWhileCommandsFlow) {
  auto& wlan0 = peer("/var/run/hostapd/wlan0");
  peer("/var/run/wpa_supplicant/wlan1");
  launch();
  // The pid is copied before the thread starts, so the thread does not touch the fixture's daemon
  // object while the main thread uses it.
  const pid_t target = daemon.pid();
  std::thread storm([target] {
    // Even rounds send SIGUSR1 and odd ones SIGUSR2, 1500 of each. A 1 ms pause every 50 rounds,
    // 60 in all, stretches the storm over the command traffic.
    for (int i = 0; i < 3000; ++i) {
      kill(target, i % 2 ? SIGUSR2 : SIGUSR1);
      if (i % 50 == 0) sleepMs(1);
    }
  });
  int answered = 0;
  for (int i = 0; i < 300; ++i) {
    // The requests go round wlan2 to wlan5, which have no peers. The two radios whose connections
    // are counted below are left to the signals.
    const std::string ifname = "wlan" + std::to_string(2 + i % 4);
    if (roundTrip(requestText(ownPid(), "kemi_wlan_interface_up_set", ifname), ifname) ==
        "kemi_wlan_interface_up_set\n" + ifname + "\nQRV_SUCCESS\nNO_PARSING")
      ++answered;
  }
  // The thread must be joined before its object is destroyed, or the program would be terminated.
  // It also ensures that no further signal is sent while the output is judged.
  storm.join();
  EXPECT_EQ(answered, 300);
  // Signals of one kind can merge while one is pending. A last SIGUSR1 followed by an answered
  // command makes sure that an up run has finished before the counts are taken.
  signalAndSettle(SIGUSR1);
  // Both radios kept their files through the storm: connected once, never reset.
  const std::string out = daemon.output();
  EXPECT_EQ(countOf(out, "radioInterface[0].fd= "), 1);
  EXPECT_EQ(countOf(out, "radioInterface[1].fd= "), 1);
  EXPECT_EQ(countOf(out, "fdHostapdReset Entry; ifname= 'wlan0'"), 0);
  // wlan2 has no socket file, so each down run must print its entry. Equal counts mean that no run
  // was cut short before reaching it.
  EXPECT_EQ(countOf(out, "fdHostapdReset Entry; ifname= 'wlan2'"), countOf(out, "disconnect connection"));
  // Rules out that the equality above held merely because both counts were zero.
  EXPECT_GT(countOf(out, "disconnect connection"), 0);
  EXPECT_EQ(countOf(wlan0.output(), "received 'ATTACH'"), 1);
  EXPECT_EQ(connect("wlan0"), connected("wlan0"));
  EXPECT_TRUE(daemon.running());
}

}  // namespace
