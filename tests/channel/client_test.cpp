// SPDX-License-Identifier: MIT
// The client half: the request sender in both modes and the reply receiver.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "channel/reply_receiver.h"
#include "help_objlist_sim.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_sim.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

// Checks how a client sends requests and takes replies. kemi_wlan_function_perform either writes a
// request to the command socket, read back by a capture or a real daemon, or with its sixth
// argument 1 runs the vendor function in this process. On the reply side a test opens the reply
// socket, plants replies with bytesDeliver and then waits. The open socket lives in the global
// fd_daemon_command_ended, and a wait that takes its reply closes it and sets -1, so a further
// wait needs a new create. Expected lines are compared as text, so a changed message breaks these
// tests.
struct Obj {
  HelpObjList* p = help_objCreate();
  // Runs also when a failed ASSERT leaves the test early. Pass p on rather than copy an Obj, since
  // two copies would free the same list.
  ~Obj() { help_objFree(p); }
};

// --- request sender, daemon mode, against a capture of the command socket ---

TEST(RequestSender, FiveLinesWithoutTrailingNewlineWhenThereIsNoObjectText) {
  CommandCapture capture;
  const std::string pid = ownPid();
  // The code in the fifth argument picks the name on the fourth line, 252 giving
  // OBJECT_OUTPUT_GET_FUNC, and the last argument becomes the true or false on the fifth.
  EXPECT_EQ(kemi_wlan_function_perform("kemi_wlan_ssid_get", pid.c_str(), "wlan0", nullptr, 252, 0, 1), 0);
  EXPECT_EQ(capture.receive(), pid + "\nkemi_wlan_ssid_get\nwlan0\nOBJECT_OUTPUT_GET_FUNC\ntrue");
  // An object without values sends the same five lines as a null one: no newline and no object
  // header follow.
  Obj empty;
  EXPECT_EQ(kemi_wlan_function_perform("f", pid.c_str(), "wlan1", empty.p, 255, 0, 0), 0);
  EXPECT_EQ(capture.receive(), pid + "\nf\nwlan1\nNON_BUFFER_OBJECT_OUTPUT_GET_FUNC\nfalse");
}

TEST(RequestSender, ObjectTextFollowsAfterANewline) {
  CommandCapture capture;
  Obj obj;
  // The newline inside the value must survive although newlines separate the request's fields.
  // Object text carries each value's length before it, so it needs no escaping.
  help_objValueSet(obj.p, "ssid", "a\nb");
  EXPECT_EQ(kemi_wlan_function_perform("f", "12", "wlan0", obj.p, 254, 0, 0), 0);
  EXPECT_EQ(capture.receive(), "12\nf\nwlan0\nBUFFER_OBJECT_OUTPUT_GET_FUNC\nfalse\n" + objectText({{"ssid", "a\nb"}}));
  EXPECT_EQ(kemi_wlan_function_perform("f", "12", "wlan0", obj.p, 253, 0, 0), 0);
  // 45 bytes reach just into the fifth line: 3 + 2 + 6 for the first three lines, 32 for the flag
  // name, 1 for its newline and the f of false.
  EXPECT_EQ(capture.receive()->substr(0, 45), "12\nf\nwlan0\nBUF_SHORT_OBJECT_OUTPUT_GET_FUNC\nf");
}

TEST(RequestSender, ControlByteInANamedFieldSendsNothing) {
  CommandCapture capture;
  struct Case {
    const char *funcName, *pid, *ifname, *field;
  };
  // Each case spoils one field only, so the field named in the message can be checked. With fields
  // split at newlines, the second case would otherwise put kemi_wlan_always_fail where the
  // interface name belongs and shift the rest by one line.
  constexpr Case kCases[] = {{"f", "12", "wlan0\nwlan1", "ifname"},
                             {"kemi_wlan_ssid_get\nkemi_wlan_always_fail", "12", "wlan0", "funcName"},
                             {"f", "1\x01", "wlan0", "pid"}};
  for (const auto& c : kCases) {
    int result = 0;
    const std::string out = printed([&] { result = kemi_wlan_function_perform(c.funcName, c.pid, c.ifname, nullptr, 252, 0, 0); });
    EXPECT_EQ(result, -1) << c.field;
    EXPECT_NE(out.find(std::string("kemi_wlan_function_perform; control character in a request field; field= '") + c.field +
                       "'"),
              std::string::npos)
        << out;
  }
  // One look after the loop covers the three cases; the 200 ms bound keeps the expected silence
  // from blocking the test.
  EXPECT_FALSE(capture.receive(200).has_value());
}

// UTF-8 (bytes of 0x80 and up, negative where char is signed) is no control
// byte: such names are sent as they are.
TEST(RequestSender, Utf8NamesAreSentAsTheyAre) {
  CommandCapture capture;
  // The literal is split after \xAF because d is a hex digit too: unsplit, the escape would run on
  // into "d_get" and no longer fit one byte.
  EXPECT_EQ(kemi_wlan_function_perform("kemi_wlan_ss\xC3\xAF" "d_get", "\xE2\x82\xAC", "wlan\xC2\xA0", nullptr, 252, 0, 1),
            0);
  EXPECT_EQ(capture.receive(), "\xE2\x82\xAC\nkemi_wlan_ss\xC3\xAF" "d_get\nwlan\xC2\xA0\nOBJECT_OUTPUT_GET_FUNC\ntrue");
}

// A value that makes bufLength come out at exactly length.
std::string valueForLength(size_t length, const std::string& pid) {
  // pid + f(1) + wlan0(5) + NON_BUFFER..(33) + false(5) + 5 + 1 + object text + 1,
  // object text "help_objlist 1\nk=<n>:<value>\n".
  const size_t fixed = pid.size() + 1 + 5 + 33 + 5 + 5 + 1 + 1 + 15 + 2 + 1 + 1;
  // The value's own length is written in decimal before it, so its digits count as well and n is
  // searched for. With a four-digit pid fixed is 74; for 8192 that leaves 8118, met by n = 8114
  // plus its 4 digits.
  for (size_t n = 1; n < length; ++n)
    if (fixed + std::to_string(n).size() + n == length) return std::string(n, 'v');
  // Some lengths have no answer: n = 9 adds 10 bytes and n = 10 adds 12, so fixed + 11 is never
  // met. The lengths used here lie far from such a step.
  return "";
}

TEST(RequestSender, LengthLimitAgainstTheRealDaemon) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  const std::string pid = ownPid();
  {
    Obj obj;
    help_objValueSet(obj.p, "k", valueForLength(8192, pid).c_str());
    // The listener must exist before the request goes out, because the daemon answers by
    // connecting to the reply path.
    ReplyListener listener;
    EXPECT_EQ(kemi_wlan_function_perform("f", pid.c_str(), "wlan0", obj.p, 0, 0, 0), 0);
    EXPECT_EQ(listener.receive(), "f\nwlan0\nQRV_FAILURE\nNO_PARSING");  // no function f: answered all the same
  }
  Obj obj;
  help_objValueSet(obj.p, "k", valueForLength(8193, pid).c_str());
  int result = 0;
  // One byte more than the request above, and the sender refuses it itself; the 8193 in the
  // message also confirms the arithmetic of valueForLength.
  EXPECT_EQ(printed([&] { result = kemi_wlan_function_perform("f", pid.c_str(), "wlan0", obj.p, 0, 0, 0); }),
            "kemi_wlan_function_perform; bufLength (8193) > MAX_COMMAND_BUF_SIZE (8192) ==> Abort!\n"
            "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 1210)\n");
  EXPECT_EQ(result, -1);
  // The size check comes after the connect, so the daemon sees a connection that closes without a
  // byte and logs size 0.
  EXPECT_TRUE(daemon.waitOutput("kemiDaemonStart; ERROR: read() returned buffer size (0) out of range (1 <-> 8192)"));
  // The empty connection must not have stopped the daemon: an ordinary request is still answered.
  EXPECT_EQ(roundTrip(requestText(pid, "kemi_wlan_interface_up_set", "wlan0")),
            "kemi_wlan_interface_up_set\nwlan0\nQRV_SUCCESS\nNO_PARSING");

  // An interface name over its cap would cut the object text: refused whole.
  Obj ssid;
  help_objValueSet(ssid.p, "ssid", "home-network");
  // The size (0) line was already printed for the 8193 case. The mark makes the later waitOutput
  // look only at new output, or the old line would satisfy it.
  daemon.mark();
  // 5 + 20 = 25 characters against a cap of 16.
  const std::string longIfname = "wlan0" + std::string(20, 'x');
  EXPECT_EQ(printed([&] {
              result = kemi_wlan_function_perform("kemi_wlan_ssid_set", pid.c_str(), longIfname.c_str(), ssid.p, 0, 0, 0);
            }),
            "kemi_wlan_function_perform; request field longer than its cap; field= 'ifname', cap= 16 ==> Abort!\n");
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(daemon.waitOutput("read() returned buffer size (0) out of range", 5000, true));
  // The name is still "kemi", so no part of the refused set to "home-network" took effect.
  EXPECT_EQ(roundTrip(requestText(pid, "kemi_wlan_ssid_get", "wlan0", "OBJECT_OUTPUT_GET_FUNC")),
            "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "kemi"}}));
}

TEST(RequestSender, NoDaemonListening) {
  int result = 0;
  // errno 2 means that no socket file exists at the command path, so this test needs a machine
  // without a running daemon.
  EXPECT_EQ(printed([&] { result = kemi_wlan_function_perform("f", "1", "wlan0", nullptr, 0, 0, 0); }),
            "kemi_wlan_function_perform; connect() fail; funcName= 'f', pid= '1', ifname= 'wlan0'; errno= 2 ('No "
            "such file or directory')\n");
  EXPECT_EQ(result, -1);
  // These two calls use local mode, so the refusal of a null name does not depend on a socket.
  EXPECT_EQ(printed([&] { result = kemi_wlan_function_perform(nullptr, "1", "wlan0", nullptr, 0, 1, 0); }),
            "kemi_wlan_function_perform; invalid input parameter; funcName= NULL ==> Abort!\n");
  EXPECT_EQ(printed([&] { result = kemi_wlan_function_perform("f", "1", nullptr, nullptr, 0, 1, 0); }),
            "kemi_wlan_function_perform; invalid input parameter; ifname= NULL) ==> Abort!\n");
}

// --- request sender, local mode ---

class LocalMode : public ::testing::Test {
 protected:
  // The probe's call count runs on until it is reset, so each test has to start from zero for its
  // calls to be exact.
  void SetUp() override { kemi_sim_probe_reset(); }
  void TearDown() override { kemi_sim_controls_reset(); }
  Obj obj;
};

// For 253 and 254 the first call lets the vendor fill a buffer, and a second call with code 255
// parses that buffer into the object. Emptying in between means that what the caller finds
// afterwards comes from the buffer alone.
TEST_F(LocalMode, BufferKindsRunTwiceWithTheObjectEmptiedBetween) {
  for (uint32_t code : {253u, 254u}) {
    kemi_sim_probe_reset();
    // The fixture's object lives through both rounds, so the "parsed" left by the 253 round has to
    // go before the 254 round, or it could pass for a fresh result.
    help_delObj(obj.p, 4, 2);
    // The probe writes the value of "text" into its buffer, which is why the same ssid=x turns up
    // under "parsed" after the second call.
    help_objValueSet(obj.p, "text", "ssid=x");
    EXPECT_EQ(kemi_wlan_function_perform("kemi_wlan_test_probe", "", "wlan0", obj.p, code, 1, 0), 0);
    EXPECT_EQ(kemi_sim_probe_last()->calls, 2);
    EXPECT_EQ(kemi_sim_probe_last()->code, 255u);
    EXPECT_EQ(help_objValueGet(obj.p, "text"), nullptr);  // emptied before the second call
    EXPECT_STREQ(help_objValueGet(obj.p, "parsed"), "ssid=x");
  }
  // The stand-in's report parses its own text back into the object.
  help_delObj(obj.p, 4, 2);
  // A null pid is accepted here: local mode has no reply socket to name after it.
  EXPECT_EQ(kemi_wlan_function_perform("kemi_wlan_status_get", nullptr, "wlan0", obj.p, 254, 1, 0), 0);
  EXPECT_STREQ(help_objValueGet(obj.p, "state"), "DISABLED");
}

TEST_F(LocalMode, OtherCodesRunOnceWithoutEmptying) {
  help_objValueSet(obj.p, "keep", "1");
  EXPECT_EQ(kemi_wlan_function_perform("kemi_wlan_test_probe", "", "wlan0", obj.p, 252, 1, 0), 0);
  EXPECT_EQ(kemi_sim_probe_last()->calls, 1);
  EXPECT_FALSE(kemi_sim_probe_last()->hadBuffer);
  EXPECT_STREQ(help_objValueGet(obj.p, "keep"), "1");
  // The probe records the code it was handed, so this shows 252 reaching the vendor unchanged,
  // unlike 253 and 254, which end as 255.
  EXPECT_STREQ(help_objValueGet(obj.p, "seen_code"), "252");
}

TEST_F(LocalMode, OnlyMinusOneStopsBeforeTheSecondCall) {
  // "result" sets what the probe returns. A 1 from the first call neither stops the sequence nor
  // reaches the caller, who gets 0.
  help_objValueSet(obj.p, "result", "1");
  EXPECT_EQ(kemi_wlan_function_perform("kemi_wlan_test_probe", "", "wlan0", obj.p, 254, 1, 0), 0);
  EXPECT_EQ(kemi_sim_probe_last()->calls, 2);

  kemi_sim_probe_reset();
  help_delObj(obj.p, 4, 2);
  help_objValueSet(obj.p, "result", "-1");
  // With -1 the second call is left out and the -1 is handed back.
  EXPECT_EQ(kemi_wlan_function_perform("kemi_wlan_test_probe", "", "wlan0", obj.p, 254, 1, 0), -1);
  EXPECT_EQ(kemi_sim_probe_last()->calls, 1);
}

// --- reply receiver ---

class ReplyWait : public ::testing::Test {
 protected:
  void SetUp() override {
    // A plain file is enough, since the wait only compares its owner's uid with that of the
    // process that replied. Both are this test's user, so its own deliveries are accepted.
    std::ofstream("/var/run/kemi_command_socket") << "";  // its owner is the daemon's user
    // Must come before any deliver(): the tests deliver first and wait afterwards in one thread,
    // so the connections queue on this listening socket until the wait accepts them in order.
    ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
  }
  // Each call is a connection of its own and so one reply. ASSERT_TRUE compiles only in a function
  // returning void, and its failure leaves deliver() but not the calling test.
  void deliver(const std::string& bytes) { ASSERT_TRUE(bytesDeliver(replyPath("wlan0"), bytes)); }
  // Keeps the printed lines out of the test's output. With out null they are dropped unchecked, so
  // a test that cares about messages has to pass a string.
  int wait(const char* funcName, const char* ifname, std::string* out = nullptr) {
    int result = 0;
    const std::string lines = printed([&] { result = kemi_wlan_command_ended_socket_wait(funcName, ifname, obj.p); });
    if (out != nullptr) *out = lines;
    return result;
  }
  Obj obj;
};

TEST_F(ReplyWait, MismatchIsDroppedAndTheRightReplyTaken) {
  deliver("kemi_wlan_ssid_get\nwlan1\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "other"}}));
  deliver("other_function\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  deliver("");
  // Three fields instead of four: the parsing method is missing, so the reply is dropped before
  // its names are compared.
  deliver("f\nwlan0\nQRV_SUCCESS");
  // This is the reply that gets taken. Names that begin with the awaited ones count as a match:
  // kemi_wlan_ssid_get_more for kemi_wlan_ssid_get, and wlan0.1 for wlan0.
  deliver("kemi_wlan_ssid_get_more\nwlan0.1\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "x"}}));
  std::string out;
  EXPECT_EQ(wait("kemi_wlan_ssid_get", "wlan0", &out), 0);
  // The four dropped replies give one line each in the order they were delivered; the accepted
  // fifth gives none.
  EXPECT_EQ(out,
            "kemi_wlan_command_ended_socket_wait; ERROR: No match between message received and the message we are "
            "waiting for ==> cont... (funcNameReceived= 'kemi_wlan_ssid_get', funcName= 'kemi_wlan_ssid_get', "
            "ifnameReceived= 'wlan1', ifname= 'wlan0', retVal= 'QRV_SUCCESS')\n"
            "kemi_wlan_command_ended_socket_wait; ERROR: No match between message received and the message we are "
            "waiting for ==> cont... (funcNameReceived= 'other_function', funcName= 'kemi_wlan_ssid_get', "
            "ifnameReceived= 'wlan0', ifname= 'wlan0', retVal= 'QRV_SUCCESS')\n"
            "kemi_wlan_command_ended_socket_wait; ERROR: read() returned buffer size (0) out of range (1 <-> 12288) "
            "==> cont...\n"
            "kemi_wlan_command_ended_socket_wait; funcNameReceived and/or ifnameReceived and/or retVal and/or "
            "parsingMethod is NULL ==> cont...\n");
  EXPECT_STREQ(help_objValueGet(obj.p, "ssid"), "x");
  EXPECT_EQ(fd_daemon_command_ended, -1);
}

// A mismatched reply's names come from outside: shown escaped.
TEST_F(ReplyWait, MismatchedNamesAreShownEscaped) {
  deliver("forged\x1b[2J\nwlan\r1\nQRV_SUCCESS\nNO_PARSING");
  // The wait has no time bound and goes on after a mismatch, so a matching reply must follow or
  // the test would hang.
  deliver("f\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  std::string out;
  EXPECT_EQ(wait("f", "wlan0", &out), 0);
  EXPECT_NE(out.find("(funcNameReceived= 'forged\\x1B[2J', funcName= 'f', ifnameReceived= 'wlan\\x0D1', "),
            std::string::npos)
      << out;
}

TEST_F(ReplyWait, FailureLeavesTheObjectUnchanged) {
  help_objValueSet(obj.p, "ssid", "mine");
  // The payload is well formed on purpose: only QRV_FAILURE keeps it from being parsed into the
  // object.
  deliver("f\nwlan0\nQRV_FAILURE\nOBJECT_PARSING\n" + objectText({{"ssid", "theirs"}}));
  EXPECT_EQ(wait("f", "wlan0"), -1);
  EXPECT_STREQ(help_objValueGet(obj.p, "ssid"), "mine");
}

TEST_F(ReplyWait, ObjectPayloadIsParsedWithoutEmptyingFirst) {
  help_objValueSet(obj.p, "keep", "1");
  deliver("f\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "x"}}));
  EXPECT_EQ(wait("f", "wlan0"), 0);
  EXPECT_STREQ(help_objValueGet(obj.p, "keep"), "1");
  EXPECT_STREQ(help_objValueGet(obj.p, "ssid"), "x");

  ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
  // A payload that does not parse is reported with a line, yet the wait still returns 0, so the
  // caller cannot tell it from success by the result.
  deliver("f\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\nnot an object");
  std::string out;
  EXPECT_EQ(wait("f", "wlan0", &out), 0);
  EXPECT_EQ(out, "kemi_wlan_command_ended_socket_wait; objToBuffDeSerialize returned error ==> Abort!\n");

  ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
  // Without even a newline after the parsing method there is no payload at all, and this too
  // counts as success.
  deliver("f\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING");
  EXPECT_EQ(wait("f", "wlan0"), 0);
}

TEST_F(ReplyWait, BufferPayloadGoesThroughCode255) {
  // Unlike an OBJECT_PARSING payload, a buffer payload empties the object first, so "old" must be
  // gone afterwards.
  help_objValueSet(obj.p, "old", "1");
  deliver("kemi_wlan_status_get\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\nssid=home\nchannel=11");
  EXPECT_EQ(wait("kemi_wlan_status_get", "wlan0"), 0);
  EXPECT_EQ(help_objValueGet(obj.p, "old"), nullptr);
  EXPECT_STREQ(help_objValueGet(obj.p, "ssid"), "home");
  EXPECT_STREQ(help_objValueGet(obj.p, "channel"), "11");

  ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
  // The buffer is parsed by the vendor function of that name in this process. Where none exists
  // the wait gives -1, although the reply said QRV_SUCCESS.
  deliver("no_such_function\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\nx=1");
  EXPECT_EQ(wait("no_such_function", "wlan0"), -1);
}

TEST_F(ReplyWait, ResultIsTheVendorsParseResult) {
  // Whatever the vendor's parse of a buffer gives, the wait gives, and the
  // bounded wait tells none of them from a daemon gone.
  for (const char* result : {"7", "-3", "-2", "-1", "0"}) {
    ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
    deliver(std::string("kemi_wlan_test_probe\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\nresult=") + result);
    EXPECT_EQ(wait("kemi_wlan_test_probe", "wlan0"), std::atoi(result)) << result;
    ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
    deliver(std::string("kemi_wlan_test_probe\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\nresult=") + result);
    // Starts as true so that the check below proves the bounded wait cleared it. The flag is what
    // separates a vendor result of -1 from a daemon that has gone.
    bool gone = true;
    int bounded = 0;
    printed([&] { bounded = commandEndedSocketWaitBounded("kemi_wlan_test_probe", "wlan0", obj.p, 3000, &gone); });
    EXPECT_EQ(bounded, std::atoi(result)) << result;
    EXPECT_FALSE(gone) << result;
  }
}

TEST_F(ReplyWait, LongestReplyIsAccepted) {
  const std::string head = "kemi_wlan_test_probe\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\n";
  // The head is 58 bytes, so 12229 x's bring the reply to 12287, one below the upper limit of
  // 12288 in the wait's range message. The length check afterwards shows that the tail was not
  // cut.
  deliver(head + std::string(12287 - head.size(), 'x'));
  EXPECT_EQ(wait("kemi_wlan_test_probe", "wlan0"), 0);
  EXPECT_EQ(strlen(help_objValueGet(obj.p, "parsed")), 12287 - head.size());
}

TEST_F(ReplyWait, CreateReusesTheOpenSocketAndMakesANewOneAfterAMatch) {
  const int fd = fd_daemon_command_ended;
  // While a socket is open, create returns 0 and leaves it as it is, whatever names it is given.
  // The socket stays at wlan0's path, where the reply below is delivered.
  EXPECT_EQ(kemi_wlan_command_ended_socket_create("999", "wlan3"), 0);
  EXPECT_EQ(fd_daemon_command_ended, fd);
  struct stat before;
  ASSERT_EQ(stat(replyPath("wlan0").c_str(), &before), 0);
  deliver("f\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  EXPECT_EQ(wait("f", "wlan0"), 0);
  EXPECT_EQ(fd_daemon_command_ended, -1);
  struct stat gone;
  EXPECT_NE(stat(replyPath("wlan0").c_str(), &gone), 0);  // the file goes with the socket
  ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
  struct stat after;
  ASSERT_EQ(stat(replyPath("wlan0").c_str(), &after), 0);
}

// Another user cannot reach the reply socket (mode 0600); where it could (a
// file given mode 0666), its reply is dropped with one line.
TEST_F(ReplyWait, ForgedReplyFromAnotherUserIsDropped) {
  const std::string path = replyPath("wlan0");
  struct stat file;
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  // The mask drops the file type and keeps the permission bits, with setuid, setgid and sticky
  // among them.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  for (const bool reachable : {false, true}) {
    SCOPED_TRACE(reachable);
    if (reachable) {
      ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    }
    const pid_t forger = fork();
    ASSERT_GE(forger, 0);
    if (forger == 0) {
      // Only the child gives up its user; the parent must keep its own to send the real reply.
      // Exit code 3 is reserved for a failed switch, so that it becomes a skip and not a failure.
      if (setuid(65534) != 0) _exit(3);
      // _exit skips the exit handlers and buffered output that the child inherited from the test
      // process. 0 means delivered and 4 means that the path could not be reached.
      _exit(bytesDeliver(path, "f\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "forged"}})) ? 0
                                                                                                         : 4);
    }
    int status = 0;
    // Waiting for the child first puts the forged reply ahead of the real one in the queue, so the
    // wait has to meet it and drop it to reach "real".
    waitpid(forger, &status, 0);
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot switch user here";
    ASSERT_EQ(WEXITSTATUS(status), reachable ? 0 : 4);
    deliver("f\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "real"}}));
    std::string out;
    EXPECT_EQ(wait("f", "wlan0", &out), 0);
    EXPECT_EQ(out, reachable ? "kemi_wlan_command_ended_socket_wait; reply from uid= 65534, not the owner of "
                               "'/var/run/kemi_command_socket' (uid= 0) ==> cont...\n"
                             : "");
    EXPECT_STREQ(help_objValueGet(obj.p, "ssid"), "real");
    // The wait removed the socket file, and the changed mode with it. The second round starts from
    // a new socket before its own chmod.
    ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
  }
}

// A reply socket path that a live listener holds is never taken over: the
// create fails at once; a stale file is replaced.
TEST(ReplyReceiver, LiveSocketAtThePathIsNeverTakenOver) {
  std::ofstream("/var/run/kemi_command_socket") << "";
  {
    ReplyListener other("wlan3", "4321");  // another process's, same pid text
    std::string out = printed([] { EXPECT_EQ(kemi_wlan_command_ended_socket_create("4321", "wlan3"), -1); });
    EXPECT_EQ(out, "kemi_wlan_command_ended_socket_create; reply socket held by another listener; path= "
                   "'/var/run/kemi_command_ended_socket_wlan3_4321' ==> Abort!\n");
    EXPECT_EQ(fd_daemon_command_ended, -1);
    // Delivery to the path still reaches the other listener, so the refused create neither
    // unlinked nor replaced its file.
    ASSERT_TRUE(bytesDeliver(replyPath("wlan3", "4321"), "theirs"));
    EXPECT_EQ(other.receive(1000), "theirs");
  }
  // Its owner gone, the file left behind is stale.
  EXPECT_EQ(printed([] { EXPECT_EQ(kemi_wlan_command_ended_socket_create("4321", "wlan3"), 0); }), "");
  ASSERT_TRUE(bytesDeliver(replyPath("wlan3", "4321"), "f\nwlan3\nQRV_SUCCESS\nNO_PARSING"));
  // A null object will do here, because a NO_PARSING reply has nothing to store.
  EXPECT_EQ(kemi_wlan_command_ended_socket_wait("f", "wlan3", nullptr), 0);
}

TEST_F(ReplyWait, ReplyFromRootIsTakenWhenTheCommandSocketIsGone) {
  // Takes away the file whose owner the wait compares with, leaving the sender's uid of 0 as the
  // ground for acceptance.
  ASSERT_EQ(unlink("/var/run/kemi_command_socket"), 0);
  deliver("f\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  std::string out;
  EXPECT_EQ(wait("f", "wlan0", &out), 0);
  EXPECT_EQ(out, "");
}

TEST(ReplyReceiver, WaitWithoutSocketAndDescriptorZero) {
  std::string out = printed([] { EXPECT_EQ(kemi_wlan_command_ended_socket_wait("f", "wlan0", nullptr), -1); });
  EXPECT_EQ(out, "kemi_wlan_command_ended_socket_wait; fd_daemon_command_ended= -1 ==> Abort!\n");

  // With standard input closed the reply socket can be descriptor 0.
  std::ofstream("/var/run/kemi_command_socket") << "";
  // A new descriptor takes the lowest free number, so the socket opened next becomes 0. Only -1
  // may mean that there is no socket; a test for fd > 0 would fail here.
  close(0);
  ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
  EXPECT_EQ(fd_daemon_command_ended, 0);
  // The second create must recognise descriptor 0 as an open socket and reuse it.
  EXPECT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
  EXPECT_EQ(fd_daemon_command_ended, 0);
  ASSERT_TRUE(bytesDeliver(replyPath("wlan0"), "f\nwlan0\nQRV_SUCCESS\nNO_PARSING"));
  EXPECT_EQ(kemi_wlan_command_ended_socket_wait("f", "wlan0", nullptr), 0);
}

TEST(ReplyReceiver, CreateFailureIsReported) {
  // A read-only mount over /run makes the bind fail with errno 30. It needs the right to mount,
  // and /var/run has to lead to /run.
  ASSERT_EQ(system("mount -t tmpfs -o ro tmpfs /run"), 0);
  std::string out = printed([] { EXPECT_EQ(kemi_wlan_command_ended_socket_create("1", "wlan0"), -1); });
  // Two lines for one failure: the inner function gives the errno, and create then reports the
  // descriptor it was left with.
  EXPECT_EQ(out, "fdDaemonSet; bind() fail; errno= 30 ('Read-only file system')\n"
                 "kemi_wlan_command_ended_socket_create; ERROR; fd_daemon_command_ended= -1\n");
}

// A caller's signal (alarm(), say) ends the wait without a bound with its
// accept line; a bounded wait goes on through it and ends by its bound.
void alarmTaken(int) {}

// The handler does nothing but has to be set, as SIGALRM would otherwise end the process. Without
// SA_RESTART a blocked accept() returns with EINTR when the alarm comes.
void alarmsEvery(int ms) {
  struct sigaction action = {};
  action.sa_handler = alarmTaken;  // no SA_RESTART
  sigaction(SIGALRM, &action, nullptr);
  // The first pair is the interval, the second the first expiry, both in microseconds: 100 gives
  // 100000, an alarm each 100 ms. Keep ms below 1000, as the microsecond field must stay under a
  // million. 0 disarms the timer.
  const struct itimerval timer = {{0, ms * 1000}, {0, ms * 1000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
}

TEST(ReplyReceiver, InterruptedAcceptEndsOnlyTheWaitWithoutBound) {
  std::ofstream("/var/run/kemi_command_socket") << "";
  ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
  alarmsEvery(100);
  std::string out = printed([] { EXPECT_EQ(kemi_wlan_command_ended_socket_wait("f", "wlan0", nullptr), -1); });
  EXPECT_EQ(out, "kemi_wlan_command_ended_socket_wait; ERROR: accept() received; clientfd= -1; errno= 4 "
                 "('Interrupted system call') ==> Abort!\n");

  ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan0"), 0);
  // At 50 ms several alarms fall within the 400 ms bound, so a wait that began its bound afresh
  // after each one would never end.
  alarmsEvery(50);
  const auto start = std::chrono::steady_clock::now();
  // Running out of time gives -1 like other failures but prints no line.
  out = printed([] { EXPECT_EQ(commandEndedSocketWaitBounded("f", "wlan0", nullptr, 400), -1); });
  const auto waited = std::chrono::steady_clock::now() - start;
  // Stops the alarms before the checks, so that none interrupts what runs afterwards.
  alarmsEvery(0);
  EXPECT_EQ(out, "");
  // A wait ended by the first alarm would last about 50 ms and fail here. The 10 ms below the
  // bound allow for rounding, and the upper limit leaves room for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(390));
  EXPECT_LT(waited, std::chrono::milliseconds(900));
}

}  // namespace
