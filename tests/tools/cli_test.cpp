// kemi_wlan_cli end to end, as a firmware engineer runs it from a shell.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

CliRun cli(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open("/tmp/cli.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("/tmp/cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>("kemi_wlan_cli")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(cliPath().c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileRead("/tmp/cli.out"), fileRead("/tmp/cli.err")};
}

TEST(Cli, HelpAndUsageErrors) {
  const CliRun help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: kemi_wlan_cli", 0), 0u);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"kemi_wlan_ssid_get"}, {"--output", "weird", "f", "wlan0"}, {"f", "wlan0", "novalue"}, {"--bogus"}}) {
    const CliRun r = cli(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Cli, WithoutDaemon) {
  const CliRun r = cli({"--output", "object", "kemi_wlan_ssid_get", "wlan0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kemi_wlan_daemon is not running"), std::string::npos) << r.err;
  const CliRun local = cli({"--local", "--output", "object", "kemi_wlan_ssid_get", "wlan0"});
  EXPECT_EQ(local.status, 0);
  EXPECT_EQ(local.out, "ssid=kemi\n");
}

TEST(Cli, FunctionsThroughTheDaemon) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  EXPECT_EQ(cli({"kemi_wlan_ssid_set", "wlan0", "ssid=home\\net"}).status, 0);
  EXPECT_EQ(cli({"kemi_wlan_ssid_set", "wlan1", "ssid=two\nlines"}).status, 0);
  const CliRun get = cli({"--output", "object", "kemi_wlan_ssid_get", "wlan0"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, "ssid=home\\\\net\n");
  EXPECT_EQ(cli({"--output", "object", "kemi_wlan_ssid_get", "wlan1"}).out, "ssid=two\\nlines\n");
  EXPECT_EQ(cli({"--json", "--output", "buffer", "kemi_wlan_status_get", "wlan1"}).out,
            "{\"ifname\": \"wlan1\", \"ssid\": \"two\", \"channel\": \"6\", \"state\": \"DISABLED\"}\n");
  EXPECT_EQ(cli({"--output", "short", "kemi_wlan_channel_get", "wlan1"}).out, "");  // no buffer text: nothing to show

  const CliRun fail = cli({"kemi_wlan_always_fail", "wlan0"});
  EXPECT_EQ(fail.status, 1);
  EXPECT_NE(fail.err.find("kemi_wlan_always_fail on wlan0 failed"), std::string::npos) << fail.err;

  // Up-required is refused until the radio is marked up.
  EXPECT_EQ(cli({"--up-required", "kemi_wlan_ssid_get", "wlan2"}).status, 1);
  EXPECT_EQ(cli({"up", "wlan2"}).status, 0);
  EXPECT_EQ(cli({"--up-required", "kemi_wlan_ssid_get", "wlan2"}).status, 0);
}

TEST(Cli, ConnectShortcut) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  EXPECT_EQ(cli({"connect", "wlan0"}).status, 1);
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
  EXPECT_EQ(cli({"connect", "wlan0"}).status, 0);
  EXPECT_TRUE(daemon.waitOutput("fdHostapdSet; radioInterface[0].fd= "));
  EXPECT_EQ(cli({"disconnect", "wlan0"}).status, 0);  // this process's own table
}

TEST(Cli, WaitExpires) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  CommandCapture silent;
  const auto start = std::chrono::steady_clock::now();
  const CliRun r = cli({"--timeout", "1", "kemi_wlan_ssid_get", "wlan0"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kemi_wlan_cli: no reply from kemi_wlan_daemon in time\n");
}

}  // namespace
