// SPDX-License-Identifier: MIT
// The command loop, seen from outside: request bytes in, reply bytes and
// diagnostic lines out.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

// Drives a running daemon through its command socket and compares whole reply texts and diagnostic
// lines with fixed strings. The fixture starts the daemon before the test body and marks its
// output, so start-up lines stay out of later comparisons. A test sends a request, usually through
// run, checks the reply, then collects the log through linesSinceMark, which sends a probe command
// and moves the mark. The mark and the daemon's own state, such as which radios are up and which
// ssid is set, carry over from step to step, so the order of steps within a test matters. Tests
// that need a special environment or a failing start use the manual fixture.
constexpr const char* NON = "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC";
constexpr const char* OBJ = "OBJECT_OUTPUT_GET_FUNC";
constexpr const char* BUF = "BUFFER_OBJECT_OUTPUT_GET_FUNC";
constexpr const char* SHORT = "BUF_SHORT_OBJECT_OUTPUT_GET_FUNC";

class CommandLoop : public ::testing::Test {
 protected:
  // The assertion needs a void function. When SetUp makes the call, a failed start keeps
  // GoogleTest from running the test body. The mark comes after the launch so that the first
  // linesSinceMark leaves out what the daemon printed while starting.
  void launch(const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(daemon.launch({}, env));
    daemon.mark();
  }
  void SetUp() override {
    if (!::testing::Test::HasFatalFailure() && autoLaunch) launch();
  }
  // The interface goes in twice: as a request field, and to roundTrip, which has to listen for
  // that interface's reply. Without object the request ends after the up field, with no trailing
  // newline. An empty result means no reply, and since it equals no string, comparing it with an
  // expected text fails as it should.
  std::optional<std::string> run(const std::string& funcName, const std::string& ifname = "wlan0",
                                 const std::string& flags = NON, const std::string& up = "false",
                                 const std::optional<std::string>& object = std::nullopt) {
    return roundTrip(requestText(ownPid(), funcName, ifname, flags, up, object), ifname);
  }
  // The daemon's lines since the last mark, once it has answered the probe.
  std::string linesSinceMark() {
    // The probe prints nothing itself, but it does mark wlan5 up, so a test that needs wlan5 down
    // cannot use this helper first. EXPECT is used because ASSERT cannot return from a function
    // with a result.
    EXPECT_TRUE(run("kemi_wlan_interface_up_set", "wlan5"));
    const std::string out = daemon.outputSinceMark();
    // Moving the mark makes each call consume its lines: a second call returns just what was
    // printed after the first.
    daemon.mark();
    return out;
  }
  // No reply to request, and the daemon still answers the next one.
  void expectDropped(const std::string& request, const std::string& ifname = "wlan0") {
    // The listener has to exist before the request is sent. Otherwise a wrongly sent reply would
    // find no socket and the test would pass for the wrong reason.
    ReplyListener listener(ifname);
    ASSERT_TRUE(requestSend(request));
    // Each dropped request costs the full 300 ms wait. The message shows the first 80 characters,
    // because some requests here run to thousands.
    EXPECT_FALSE(listener.receive(300)) << request.substr(0, 80);
    EXPECT_EQ(run("kemi_wlan_interface_up_set", "wlan1"), "kemi_wlan_interface_up_set\nwlan1\nQRV_SUCCESS\nNO_PARSING");
  }

  // SetUp reads this, so it has to be changed in a derived constructor, which runs earlier.
  // Setting it in a test body is too late.
  bool autoLaunch = true;
  Daemon daemon;
};

// For tests that choose the daemon's environment or expect its start to fail. Nothing runs until
// the test calls launch, or daemon.start where the daemon is meant to exit.
class CommandLoopManual : public CommandLoop {
 protected:
  CommandLoopManual() { autoLaunch = false; }
};

TEST_F(CommandLoop, UpSetAnswersFromTheDaemonsOwnState) {
  EXPECT_EQ(run("kemi_wlan_interface_up_set", "wlan1"), "kemi_wlan_interface_up_set\nwlan1\nQRV_SUCCESS\nNO_PARSING");
  // The added X still leaves the full command name as a prefix, so the command is recognised, and
  // the reply repeats the name as it was sent. A client waiting for the plain name would not find
  // it in this reply.
  EXPECT_EQ(run("kemi_wlan_interface_up_setX", "wlan2.1"),
            "kemi_wlan_interface_up_setX\nwlan2.1\nQRV_SUCCESS\nNO_PARSING");
  // Recognised over the whole command name: a last letter changed is a
  // generic command (no vendor function of that name).
  EXPECT_EQ(run("kemi_wlan_interface_up_seX", "wlan4"), "kemi_wlan_interface_up_seX\nwlan4\nQRV_FAILURE\nNO_PARSING");
  // wlan4 was named only by the near miss above, so this refusal with "true" shows that the near
  // miss marked nothing up. The flags ask for an object, yet a refused command answers NO_PARSING.
  EXPECT_EQ(run("kemi_wlan_test_probe", "wlan4", OBJ, "true"), "kemi_wlan_test_probe\nwlan4\nQRV_FAILURE\nNO_PARSING");
}

TEST_F(CommandLoop, ConnectWithoutControlSocketFailsWithItsMessage) {
  // The connect command is recognised by its whole name as a prefix.
  for (const std::string name : {"kemi_wlan_interface_connect", "kemi_wlan_interface_connectX"}) {
    EXPECT_EQ(run(name, "wlan0"), name + "\nwlan0\nQRV_FAILURE\nNO_PARSING");
    // The second line names the plain command for both spellings, although the reply repeats the
    // X. No control socket was set up for wlan0, which is what makes the connect fail.
    EXPECT_EQ(linesSinceMark(), "fdHostapdSet; radio interface 'wlan0' not present ==> Continue\n"
                                "kemiDaemonStart; fdHostapdSet failed, meaning that kemi_wlan_interface_connect "
                                "(ifname= 'wlan0') was not established ==> cont...\n")
        << name;
  }
  // A last letter changed: a generic command, which finds no such function.
  EXPECT_EQ(run("kemi_wlan_interface_connecX", "wlan0"), "kemi_wlan_interface_connecX\nwlan0\nQRV_FAILURE\nNO_PARSING");
  // A generic command that finds no function fails silently, so the empty log also shows that the
  // near miss did not reach fdHostapdSet.
  EXPECT_EQ(linesSinceMark(), "");
}

TEST_F(CommandLoop, MalformedRequestsGetNoReplyAndTheNextIsAnswered) {
  const std::string pid = ownPid();
  expectDropped(pid + "\nkemi_wlan_ssid_get\nwlan0\n" + OBJ);               // four lines
  // Empty lines do not count as fields: six lines with two of them empty leave four fields, one
  // short of the five required.
  expectDropped(pid + "\n\nkemi_wlan_ssid_get\n\nwlan0\n" + OBJ);           // four non-empty lines
  expectDropped(requestText(pid, "kemi_wlan_ssid_get", "eth0", OBJ), "eth0");  // no such radio
  // wlan5, used by the probe, is answered, so wlan6 is the first radio number past the accepted
  // range.
  expectDropped(requestText(pid, "kemi_wlan_ssid_get", "wlan6", OBJ), "wlan6");
  EXPECT_EQ(linesSinceMark(), "");
}

TEST_F(CommandLoop, EmptyAndFullReadsAreOutOfRange) {
  expectDropped("");
  // The object text alone is 9000 characters, more than the 8192-byte read, so the read comes back
  // full. A full read is refused just like one of 0 bytes.
  std::string full = requestText(ownPid(), "kemi_wlan_ssid_get", "wlan0", OBJ, "false", std::string(9000, 'x'));
  expectDropped(full);
  // expectDropped does not move the mark, so the lines of both requests arrive together, in the
  // order they were sent.
  EXPECT_EQ(linesSinceMark(),
            "kemiDaemonStart; ERROR: read() returned buffer size (0) out of range (1 <-> 8192) ==> cont...\n"
            "kemiDaemonStart; ERROR: read() returned buffer size (8192) out of range (1 <-> 8192) ==> cont...\n");
}

TEST_F(CommandLoop, PidFieldOnlyNamesTheReplySocket) {
  // A helper that sends for another process, or a client in another pid
  // namespace: the reply goes to the socket that the pid text names.
  for (const std::string& pid : {std::to_string(getpid() + 1000), " " + ownPid()}) {
    // The listener is given the same text as the request, leading space included. A daemon that
    // trimmed the field or turned it into a number would reply to a different socket.
    ReplyListener listener("wlan0", pid);
    ASSERT_TRUE(requestSend(requestText(pid, "kemi_wlan_interface_up_set", "wlan0")));
    EXPECT_EQ(listener.receive(), "kemi_wlan_interface_up_set\nwlan0\nQRV_SUCCESS\nNO_PARSING") << pid;
  }
  EXPECT_EQ(linesSinceMark(), "");
}

TEST_F(CommandLoop, SilentConnectionDelaysNobody) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, "/var/run/kemi_command_socket");
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("kemi_wlan_interface_up_set", "wlan1"), "kemi_wlan_interface_up_set\nwlan1\nQRV_SUCCESS\nNO_PARSING");
  // The limit of 500 ms lies well below the 900 ms for which the silent connection is at least
  // kept, so a loop that waited for that connection before serving others would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // After its bound the daemon drops it as a failed read: no message.
  char byte;
  struct pollfd hangup = {s, POLLIN, 0};
  EXPECT_EQ(poll(&hangup, 1, 2000), 1);
  // A read of 0 means that the daemon closed its end. Poll alone would also return 1 if data had
  // arrived.
  EXPECT_EQ(read(s, &byte, 1), 0);
  // The lower bound shows that the connection was given its time and not dropped at once. The
  // clock started after connect, so part of the daemon's own bound may already have passed, hence
  // some slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  close(s);
  EXPECT_EQ(linesSinceMark(), "");
}

TEST_F(CommandLoop, UpRequiredIsRefusedUntilTheRadioIsUp) {
  // The probe function returns the number under result, so "0" makes it succeed once it is allowed
  // to run. A failure in this test therefore comes from the up check.
  const auto object = objectText({{"result", "0"}});
  EXPECT_EQ(run("kemi_wlan_test_probe", "wlan3", OBJ, "true", object),
            "kemi_wlan_test_probe\nwlan3\nQRV_FAILURE\nNO_PARSING");
  // Only "true" and what begins with it: these differ from it, trueX does not.
  for (const char* notTrue : {"TRUE", "truX", "tru"})
    EXPECT_EQ(run("kemi_wlan_test_probe", "wlan3", OBJ, notTrue, object),
              "kemi_wlan_test_probe\nwlan3\nQRV_SUCCESS\nOBJECT_PARSING\n" +
                  objectText({{"result", "0"}, {"seen_code", "252"}}))
        << notTrue;
  EXPECT_EQ(run("kemi_wlan_test_probe", "wlan3", OBJ, "trueX", object),
            "kemi_wlan_test_probe\nwlan3\nQRV_FAILURE\nNO_PARSING");
  // Marking the sub-interface wlan3.1 up counts for its radio, as the next request for plain wlan3
  // shows.
  EXPECT_EQ(run("kemi_wlan_interface_up_set", "wlan3.1"),
            "kemi_wlan_interface_up_set\nwlan3.1\nQRV_SUCCESS\nNO_PARSING");
  // This is the same request that was refused two steps earlier. The up-set between them is the
  // only change, so it alone lifts the refusal.
  EXPECT_EQ(run("kemi_wlan_test_probe", "wlan3", OBJ, "trueX", object),
            "kemi_wlan_test_probe\nwlan3\nQRV_SUCCESS\nOBJECT_PARSING\n" +
                objectText({{"result", "0"}, {"seen_code", "252"}}));
  EXPECT_EQ(linesSinceMark(), "");
}

TEST_F(CommandLoop, ObjectIsEmptiedBeforeEachGenericCommand) {
  // A fresh entry name each time: what an earlier command left would show.
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", OBJ, "false", objectText({{"first", "1"}})),
            "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"first", "1"}, {"ssid", "kemi"}}));
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", OBJ, "false", objectText({{"second", "2"}})),
            "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" +
                objectText({{"second", "2"}, {"ssid", "kemi"}}));
  // A request without object text has to empty the object too. If clearing happened only when
  // there was text to read, the entry named second would still be in this reply.
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", OBJ),
            "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "kemi"}}));
}

TEST_F(CommandLoop, OutputKindsCarryTheirPayload) {
  // The payload holds newlines of its own, so a client has to take everything after the fourth
  // newline as payload and not split the reply into a fixed number of lines.
  const std::string status = "ifname=wlan0\nssid=kemi\nchannel=6\nstate=DISABLED";
  EXPECT_EQ(run("kemi_wlan_status_get", "wlan0", BUF),
            "kemi_wlan_status_get\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\n" + status);
  // Both buffer kinds answer with the same parsing word. They differ in the size of the buffer the
  // function may fill, which shows only with longer texts.
  EXPECT_EQ(run("kemi_wlan_status_get", "wlan0", SHORT),
            "kemi_wlan_status_get\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\n" + status);
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", OBJ),
            "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "kemi"}}));
  // The flags are matched by prefix: extra characters are accepted, while a changed last letter
  // matches no kind. An unknown kind is not an error; the command still runs and its output is
  // left out.
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", "OBJECT_OUTPUT_GET_FUNC_EXTRA"),
            "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "kemi"}}));
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", "OBJECT_OUTPUT_GET_FUNX"), "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", NON), "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", "garbage"), "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  // An empty buffer text: four lines.
  EXPECT_EQ(run("kemi_wlan_test_probe", "wlan0", BUF), "kemi_wlan_test_probe\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING");
}

TEST_F(CommandLoop, FailureNeverCarriesAPayload) {
  // The text entry would give the buffer some content, so its absence from the replies shows that
  // the payload was held back. The parsing word still follows the requested kind, unlike in a
  // refused command, which answers NO_PARSING.
  const auto failing = objectText({{"result", "-1"}, {"text", "report"}});
  EXPECT_EQ(run("kemi_wlan_test_probe", "wlan0", BUF, "false", failing),
            "kemi_wlan_test_probe\nwlan0\nQRV_FAILURE\nBUFFER_OBJ_PARSING");
  EXPECT_EQ(run("kemi_wlan_test_probe", "wlan0", OBJ, "false", failing),
            "kemi_wlan_test_probe\nwlan0\nQRV_FAILURE\nOBJECT_PARSING");
  // A result other than 0 is a failure too.
  EXPECT_EQ(run("kemi_wlan_test_probe", "wlan0", NON, "false", objectText({{"result", "1"}})),
            "kemi_wlan_test_probe\nwlan0\nQRV_FAILURE\nNO_PARSING");
  EXPECT_EQ(run("kemi_wlan_always_fail"), "kemi_wlan_always_fail\nwlan0\nQRV_FAILURE\nNO_PARSING");
  // A function that does not exist and one that fails give the same reply for this kind of output,
  // and neither writes a line.
  EXPECT_EQ(run("no_such_function"), "no_such_function\nwlan0\nQRV_FAILURE\nNO_PARSING");
  EXPECT_EQ(linesSinceMark(), "");
}

TEST_F(CommandLoop, ObjectTextRoundTripsNewlinesAndIsFilledFreshEachCommand) {
  // The value contains the character that separates request fields, so an object text cut at a
  // newline, in this request or in the reply below, would show.
  EXPECT_EQ(run("kemi_wlan_ssid_set", "wlan2", NON, "false", objectText({{"ssid", "two\nlines"}})),
            "kemi_wlan_ssid_set\nwlan2\nQRV_SUCCESS\nNO_PARSING");
  // No object text at all: five lines, no newline; the object starts empty.
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan2", OBJ),
            "kemi_wlan_ssid_get\nwlan2\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "two\nlines"}}));
}

TEST_F(CommandLoop, RefusedObjectTextAndShiftedFieldsFail) {
  // Unreadable object text stops the command before the function runs, so the answer is NO_PARSING
  // even though an object was asked for.
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", OBJ, "false", "not an object"),
            "kemi_wlan_ssid_get\nwlan0\nQRV_FAILURE\nNO_PARSING");
  // An empty line among the first five: the fields move up, while the object
  // text is still found after five separators, one character early.
  const std::string shifted = ownPid() + "\n\nkemi_wlan_ssid_get\nwlan0\n" + OBJ + "\nfalse";
  // The object's position is the five field lengths plus five. With a pid of P characters that is
  // P + 18 + 5 + 22 + 5 + 5 = P + 55, exactly the length of this request, so the object text is
  // empty and the command runs.
  EXPECT_EQ(roundTrip(shifted), "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "kemi"}}));
  // With an object appended, the same position falls on the newline in front of it, one character
  // early, and the text is refused.
  EXPECT_EQ(roundTrip(shifted + "\n" + objectText({{"a", "1"}})), "kemi_wlan_ssid_get\nwlan0\nQRV_FAILURE\nNO_PARSING");
  EXPECT_EQ(linesSinceMark(), "");
}

TEST_F(CommandLoop, FieldOverItsCapIsRefusedBeforeAnythingRuns) {
  const std::string object = objectText({{"ssid", "cut"}});
  // Each request breaks one cap and is otherwise a valid ssid_set: the name grows to 298
  // characters, the interface to 17, and the pid gains 17 digits.
  const std::string overCap[] = {
      requestText(ownPid(), "kemi_wlan_ssid_set" + std::string(280, 'x'), "wlan0", NON, "false", object),
      requestText(ownPid(), "kemi_wlan_ssid_set", "wlan0" + std::string(12, 'x'), NON, "false", object),
      requestText(ownPid() + std::string(17, '0'), "kemi_wlan_ssid_set", "wlan0", NON, "false", object),
  };
  for (const auto& request : overCap) {
    // The listener takes its pid from the request itself, since the third case has a longer one.
    // Listening under the plain pid would miss a reply to that case.
    ReplyListener listener("wlan0", request.substr(0, request.find('\n')));
    ASSERT_TRUE(requestSend(request));
    EXPECT_FALSE(listener.receive(300));
    EXPECT_EQ(linesSinceMark(), "kemiDaemonStart; request fields longer than their caps ==> cont...\n");
  }
  // Each refused request carried the ssid "cut". Reading back "kemi" shows that none of them ran
  // in a shortened form.
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", OBJ),
            "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "kemi"}}));

  // Connect and up-set use no object text: fields that only move it do not
  // stop them, while those their reply names still do.
  const std::string longFlags(70, 'F');
  const std::string longUp = "false" + std::string(9, 'x');
  // All these requests share one pid and interface, so one listener stays open for the whole block
  // and the requests are sent without roundTrip.
  ReplyListener listener("wlan0");
  for (const auto& [flags, up] : {std::pair{longFlags, std::string("false")}, std::pair{std::string(NON), longUp}}) {
    ASSERT_TRUE(requestSend(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan0", flags, up, object)));
    EXPECT_EQ(listener.receive(2000), "kemi_wlan_interface_up_set\nwlan0\nQRV_SUCCESS\nNO_PARSING");
    ASSERT_TRUE(requestSend(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan0", flags, up)));
    EXPECT_EQ(listener.receive(2000), "kemi_wlan_interface_connect\nwlan0\nQRV_FAILURE\nNO_PARSING");
  }
  // The name still begins with the up-set command, but at 26 + 240 = 266 characters it is over its
  // cap. The reply repeats the name, so even a command that ignores object text is refused.
  ASSERT_TRUE(requestSend(requestText(ownPid(), "kemi_wlan_interface_up_set" + std::string(240, 'x'), "wlan0")));
  EXPECT_FALSE(listener.receive(300));
}

// Request text reaches the log escaped: no line can be forged or hidden on a
// terminal or in a log viewer; ordinary text is unchanged.
TEST_F(CommandLoop, RequestTextInLogLinesIsEscaped) {
  // Escape, "[2J" is the terminal sequence that clears the screen. This request puts control
  // characters in the interface, the next one in the pid and the name, so between them three
  // fields reach the log.
  ASSERT_TRUE(requestSend(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan5\x1b[2J\r")));
  // No socket exists for this pid, so connecting for the reply fails with errno 2 and the daemon
  // logs all three fields. The command itself succeeds, because the name still begins with up-set.
  ASSERT_TRUE(requestSend(requestText("12\r34", "kemi_wlan_interface_up_set\x1b", "wlan4")));
  EXPECT_TRUE(daemon.waitOutput("kemi_wlan_command_ended_msg_send; connect() fail; funcName= "
                                "'kemi_wlan_interface_up_set\\x1B', pid= '12\\x0D34', ifname= 'wlan4', retVal= "
                                "'QRV_SUCCESS'; errno= 2",
                                2000, true));
  const std::string out = linesSinceMark();
  EXPECT_NE(out.find("fdHostapdSet; radio interface 'wlan5\\x1B[2J\\x0D' not present ==> Continue\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kemiDaemonStart; fdHostapdSet failed, meaning that kemi_wlan_interface_connect (ifname= "
                     "'wlan5\\x1B[2J\\x0D') was not established ==> cont...\n"),
            std::string::npos)
      << out;
  // Finding the escaped forms does not rule out a raw copy elsewhere, so the whole output is
  // searched for the bytes themselves.
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST_F(CommandLoop, DispatchTakesTheFirstRowThatBeginsWithTheName) {
  // Here the request may be shorter than the table's name, the reverse of connect and up-set,
  // where the request may be longer. The order of the rows therefore decides what a short name
  // calls.
  EXPECT_EQ(run("kemi_wlan_ssid_g", "wlan0", OBJ),
            "kemi_wlan_ssid_g\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "kemi"}}));
  // kemi_wlan_ssid matches ssid_set (first) before ssid_get.
  EXPECT_EQ(run("kemi_wlan_ssid", "wlan0", NON, "false", objectText({{"ssid", "first"}})),
            "kemi_wlan_ssid\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  // Reading back "first" proves that the short name ran ssid_set, since the reply above would look
  // the same for a successful get.
  EXPECT_EQ(run("kemi_wlan_ssid_get", "wlan0", OBJ),
            "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "first"}}));
}

TEST_F(CommandLoop, ReplyLengthLimit) {
  // 20 + 5 + 11 + 18 + 3 + 1 + text + 1 = 12288 for a text of 12229.
  const auto exact = run("kemi_wlan_test_probe", "wlan0", BUF, "false", objectText({{"fill", "12229"}}));
  ASSERT_TRUE(exact);
  // The limit of 12288 counts one byte more than the client receives, so the longest reply that
  // passes has 12287 characters.
  EXPECT_EQ(exact->size(), 12287u);
  // The four header lines with their newlines take 58 characters, which leaves five of the text
  // within the first 63.
  EXPECT_EQ(exact->substr(0, 63), "kemi_wlan_test_probe\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\nxxxxx");

  // Too long to send: the FATAL line, then a plain failure so the client
  // hears at once; with a failure result the text's length still counts.
  const std::string refused =
      "kemi_wlan_command_ended_msg_send; localBufLength (12289) > HOSTAPD_TO_KEMI_MSG_LENGTH (12288) ==> Abort!\n"
      "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 426)\n";
  // One more character makes 12289, one over the limit. The substitute reply also changes the
  // parsing word to NO_PARSING, so the client does not look for a buffer.
  for (const char* result : {"0", "-1"}) {
    EXPECT_EQ(run("kemi_wlan_test_probe", "wlan0", BUF, "false", objectText({{"fill", "12230"}, {"result", result}})),
              "kemi_wlan_test_probe\nwlan0\nQRV_FAILURE\nNO_PARSING")
        << result;
    EXPECT_EQ(linesSinceMark(), refused) << result;
  }
}

TEST_F(CommandLoop, BufferFilledWithoutTerminatorIsReadOnlyWithinIt) {
  // The function fills the whole short buffer and writes no end mark. Exactly 128 characters in
  // the reply show that reading stopped at the buffer's size and not at a zero byte somewhere
  // behind it.
  EXPECT_EQ(run("kemi_wlan_test_probe", "wlan0", SHORT, "false", objectText({{"unterminated", "1"}})),
            "kemi_wlan_test_probe\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\n" + std::string(128, 'x'));
  // All 12288 bytes written: over the reply's limit, answered as a failure.
  EXPECT_EQ(run("kemi_wlan_test_probe", "wlan0", BUF, "false", objectText({{"unterminated", "1"}})),
            "kemi_wlan_test_probe\nwlan0\nQRV_FAILURE\nNO_PARSING");
  // 58 characters of header, 12288 of text and 1 more give 12347.
  EXPECT_EQ(linesSinceMark(), "kemi_wlan_command_ended_msg_send; localBufLength (12347) > HOSTAPD_TO_KEMI_MSG_LENGTH "
                              "(12288) ==> Abort!\nFATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 426)\n");
}

TEST_F(CommandLoop, VanishedClientDoesNotEndTheDaemon) {
  {
    ReplyListener gone;  // closed at once: the file stays, nobody listens
  }
  ASSERT_TRUE(requestSend(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan0")));
  // The socket file is still there with nobody listening, so connect fails with 111. A missing
  // file would give errno 2 instead.
  EXPECT_TRUE(daemon.waitOutput("kemi_wlan_command_ended_msg_send; connect() fail; funcName= "
                                "'kemi_wlan_interface_up_set', pid= '" +
                                ownPid() + "', ifname= 'wlan0', retVal= 'QRV_SUCCESS'; errno= 111 ('Connection refused')"));
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(run("kemi_wlan_interface_up_set", "wlan1"), "kemi_wlan_interface_up_set\nwlan1\nQRV_SUCCESS\nNO_PARSING");

  // SIGPIPE is caught, so a write to a client that has gone fails instead.
  const std::string status = fileRead("/proc/" + std::to_string(daemon.pid()) + "/status");
  std::smatch caught;
  ASSERT_TRUE(std::regex_search(status, caught, std::regex("SigCgt:\\s*([0-9a-f]+)")));
  // SigCgt is a hexadecimal mask with signal n at bit n - 1. SIGPIPE is 13 on Linux, so the bit
  // tested is 0x1000. An ignored signal would not appear in this mask.
  EXPECT_NE(std::stoull(caught[1], nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
}

TEST_F(CommandLoopManual, MapperReloadedForEveryKnownInterface) {
  launch({"KEMI_SIM_TRACE=1"});
  EXPECT_TRUE(run("kemi_wlan_interface_up_set", "wlan3.1"));
  EXPECT_TRUE(run("kemi_wlan_ssid_get", "wlan4"));
  // Both commands have been answered, so their lines are read directly. The probe in
  // linesSinceMark would add a trace line for wlan5. The index is the radio's number, so wlan3.1
  // shows as 3.
  const std::string out = daemon.outputSinceMark();
  EXPECT_NE(out.find("sim: kemiWlanMapperReload index= 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("sim: kemiWlanMapperReload index= 4\n"), std::string::npos) << out;
}

// One environment setting, the interface to ask for, and the exact log expected. Empty lines mean
// that the failure must be silent.
struct VendorCase {
  const char* env;
  const char* ifname;
  const char* lines;
};
TEST_F(CommandLoopManual, VendorChecksOfTheDispatch) {
  const VendorCase cases[] = {
      {"KEMI_SIM_VENDOR=wlan2=0", "wlan2", ""},
      {"KEMI_SIM_VENDOR=wlan2=6", "wlan2", "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 146)\n"},
      {"KEMI_SIM_NO_OPS=1", "wlan2", "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 146)\n"},
      {"KEMI_SIM_NULL_ROW=1", "wlan2", "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 150)\n"},
  };
  for (const auto& c : cases) {
    // Each case needs a new process, because the setting is handed over at launch. On the first
    // pass nothing is running yet, so stop has to cope with that.
    daemon.stop();
    launch({c.env});
    EXPECT_EQ(run("kemi_wlan_ssid_get", c.ifname, OBJ), std::string("kemi_wlan_ssid_get\n") + c.ifname +
                                                            "\nQRV_FAILURE\nOBJECT_PARSING")
        << c.env;
    // The probe inside this call also shows that the daemon goes on serving after a line that says
    // FATAL ERROR.
    EXPECT_EQ(linesSinceMark(), c.lines) << c.env;
  }
}

TEST_F(CommandLoopManual, CriticalMessageReachesTheSystemLog) {
  // This test's own /dev, with a system log socket to read.
  ASSERT_EQ(system("mount -t tmpfs tmpfs /dev"), 0);
  const int log = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, "/dev/log");
  // The socket has to be bound before the daemon starts, or the message would find no receiver at
  // /dev/log.
  ASSERT_EQ(bind(log, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // This start is meant to fail, so start is used with waitExit; launch is for a daemon that stays
  // up.
  ASSERT_TRUE(daemon.start(daemonPath(), {},
                           {"HELP_SIM_CALLOC_FAIL=1", "KEMI_SIM_LOG_LEVEL=2", "KEMI_SIM_LOG_TYPE=1"}));
  EXPECT_EQ(WEXITSTATUS(daemon.waitExit(5000)), 1);
  EXPECT_EQ(daemon.output(), "kemiDaemonStart; create object ERROR ('wlObj') ==> Abort!\n");
  char message[512] = {};
  // No waiting is needed: the daemon has exited, so its message is already queued. Receiving one
  // byte less than the zeroed array holds keeps the text terminated for the search below.
  ASSERT_GT(recv(log, message, sizeof(message) - 1, MSG_DONTWAIT), 0);
  // LOG_CRIT with the default facility (user, 8).
  EXPECT_TRUE(std::regex_search(message, std::regex("^<10>.*: kemi_wlan_common_6x\\{HELP_CREATE_OBJ, 102\\}: malloc failed")))
      << message;
  close(log);
}

TEST_F(CommandLoopManual, ObjectCreationFailureEndsWithStatusOne) {
  ASSERT_TRUE(daemon.start(daemonPath(), {}, {"HELP_SIM_CALLOC_FAIL=1"}));
  int status = daemon.waitExit(5000);
  // The exit status means something only if the process ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(daemon.output(), "kemiDaemonStart; create object ERROR ('wlObj') ==> Abort!\n");
  // The start failed: no pid file makes the next start a crash recovery.
  struct stat pidFile;
  EXPECT_NE(lstat("/var/run/kemi_wlan_daemon.pid", &pidFile), 0);
  EXPECT_NE(lstat("/var/run/kemi_command_socket", &pidFile), 0);

  ASSERT_TRUE(daemon.start(daemonPath(), {},
                           {"HELP_SIM_CALLOC_FAIL=1", "KEMI_SIM_LOG_LEVEL=2", "KEMI_SIM_LOG_TYPE=2"}));
  status = daemon.waitExit(5000);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // regex_match has to cover the whole output, so the coloured line must come once, ahead of the
  // daemon's own message, with the colour reset after its newline. Log type 1 went to the system
  // log; type 2 goes to the console.
  const std::regex console(
      "\x1b\\[31m<[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}> \\[CRITICAL\\] "
      "kemi_wlan_common_6x\\{HELP_CREATE_OBJ, 102\\}: malloc failed\n\x1b\\[0m"
      "kemiDaemonStart; create object ERROR \\('wlObj'\\) ==> Abort!\n");
  EXPECT_TRUE(std::regex_match(daemon.output(), console)) << daemon.output();

  // Level below 2: no console line whatever the mask says.
  ASSERT_TRUE(daemon.start(daemonPath(), {},
                           {"HELP_SIM_CALLOC_FAIL=1", "KEMI_SIM_LOG_LEVEL=1", "KEMI_SIM_LOG_TYPE=3"}));
  daemon.waitExit(5000);
  // Type 3 sets both destination bits, so the missing console line is due to level 1 alone.
  EXPECT_EQ(daemon.output(), "kemiDaemonStart; create object ERROR ('wlObj') ==> Abort!\n");
}

}  // namespace
