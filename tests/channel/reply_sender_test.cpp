// SPDX-License-Identifier: MIT
// The reply sender's texts, called directly with a listener at the reply path.
#include "channel/reply_sender.h"

#include <gtest/gtest.h>

#include "help_objlist_sim.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

// Checks the exact text the reply sender writes to its socket and what it prints when it cannot
// connect. The helper opens a listener for the interface and pid, calls the sender with stdout
// captured, and hands back the return code, the bytes received and the printed text together. The
// listener has to exist before the call, because the sender reports a failed connect instead of
// waiting for one.
struct Sent {
  int result;
  std::optional<std::string> bytes;
  std::string printed;
};

Sent send(const char* retVal, HelpObjList* obj, const char* buffer, const char* parsing, const char* ifname = "wlan0",
          const char* pid = "77") {
  ReplyListener listener(ifname, pid);
  testing::internal::CaptureStdout();
  const int r = kemi_wlan_command_ended_msg_send("fn", pid, ifname, retVal, obj, buffer, parsing);
  const std::string printed = testing::internal::GetCapturedStdout();
  return {r, listener.receive(200), printed};
}

TEST(ReplySender, DeliversToTheFirstFiveCharactersOfTheInterface) {
  // The second line of the text keeps the full wlan0.1; the shortening concerns only where the
  // message is delivered.
  const Sent s = send("QRV_SUCCESS", nullptr, nullptr, "NO_PARSING", "wlan0.1");
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.bytes, "fn\nwlan0.1\nQRV_SUCCESS\nNO_PARSING");
}

TEST(ReplySender, ObjectPayloadOnlyOnSuccessAndWhenNotEmpty) {
  HelpObjList* obj = help_objCreate();
  EXPECT_EQ(send("QRV_SUCCESS", obj, nullptr, "OBJECT_PARSING").bytes, "fn\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING");
  help_objValueSet(obj, "k", "v");
  EXPECT_EQ(send("QRV_SUCCESS", obj, nullptr, "OBJECT_PARSING").bytes,
            "fn\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\nhelp_objlist 1\nk=1:v\n");
  // QRV_SUCCESSFUL carries the object too, so success is not decided by an exact comparison with
  // QRV_SUCCESS.
  EXPECT_EQ(send("QRV_SUCCESSFUL", obj, nullptr, "OBJECT_PARSING").bytes,
            "fn\nwlan0\nQRV_SUCCESSFUL\nOBJECT_PARSING\nhelp_objlist 1\nk=1:v\n");
  EXPECT_EQ(send("QRV_FAILURE", obj, nullptr, "OBJECT_PARSING").bytes, "fn\nwlan0\nQRV_FAILURE\nOBJECT_PARSING");
  help_objFree(obj);
}

TEST(ReplySender, BufferPayload) {
  EXPECT_EQ(send("QRV_SUCCESS", nullptr, "a=1\nb=2", "BUFFER_OBJ_PARSING").bytes,
            "fn\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\na=1\nb=2");
  // An empty buffer adds neither text nor a newline after the parsing line.
  EXPECT_EQ(send("QRV_SUCCESS", nullptr, "", "BUFFER_OBJ_PARSING").bytes, "fn\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING");
  // A buffer is not looked at for the other parsing methods.
  EXPECT_EQ(send("QRV_SUCCESS", nullptr, "a=1", "NO_PARSING").bytes, "fn\nwlan0\nQRV_SUCCESS\nNO_PARSING");
}

TEST(ReplySender, NoListenerNamesRetValInTheConnectMessage) {
  testing::internal::CaptureStdout();
  // Called without the helper, since that would open the very listener that must be absent here.
  const int r = kemi_wlan_command_ended_msg_send("fn", "99999", "wlan0", "QRV_FAILURE", nullptr, nullptr, "NO_PARSING");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kemi_wlan_command_ended_msg_send; connect() fail; funcName= 'fn', pid= '99999', ifname= 'wlan0', "
            "retVal= 'QRV_FAILURE'; errno= 2 ('No such file or directory')\n");
}

TEST(ReplySender, PathThatDoesNotFitIsNeverCut) {
  // The 80 digits make the socket path too long; the sender must fail rather than connect to a
  // shortened name.
  const std::string pid(80, '7');
  const Sent s = send("QRV_SUCCESS", nullptr, nullptr, "NO_PARSING", "wlan0", pid.c_str());
  EXPECT_EQ(s.result, -1);
  EXPECT_FALSE(s.bytes);
  EXPECT_NE(s.printed.find("connect() fail"), std::string::npos);
  EXPECT_NE(s.printed.find("errno= 36 ('File name too long')"), std::string::npos) << s.printed;
}

}  // namespace
