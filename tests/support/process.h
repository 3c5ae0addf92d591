// SPDX-License-Identifier: MIT
// Test fixtures around real processes: the daemon and the simulated peers.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kemitest {

void sleepMs(int ms);

// Reads a whole file ("" when missing).
std::string fileRead(const std::string& path);
// Polls cond every 10 ms until it holds or timeoutMs passes.
template <typename Cond>
bool eventually(Cond cond, int timeoutMs = 5000);
// True when a listening local socket is bound at path (from /proc/net/unix).
bool socketListening(const std::string& path);

// A child process with its standard output and error in a log file.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Starts program with args; env entries are "NAME=value" added to ours.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {});
  pid_t pid() const { return pid_; }
  bool running();
  // Sends a signal.
  void signal(int signum) const;
  // Waits for the end; the wait status, or -1 after timeoutMs.
  int waitExit(int timeoutMs);
  // Kills and reaps.
  void stop();

  std::string output() const { return fileRead(log_); }
  // Waits until the output holds text (counting from the current position when fromMark).
  bool waitOutput(const std::string& text, int timeoutMs = 5000, bool fromMark = false) const;
  // Remembers the current end of the output; outputSinceMark() gives what came after.
  void mark() { mark_ = output().size(); }
  std::string outputSinceMark() const;

 private:
  pid_t pid_ = -1;
  std::string log_;
  std::size_t mark_ = 0;
};

// The real kemi_wlan_daemon, started in this sandbox.
class Daemon : public Process {
 public:
  // Starts it and waits until its command socket listens.
  bool launch(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {});
};

// The simulated hostapd / wpa_supplicant control socket.
class CtrlPeer : public Process {
 public:
  // path: "/var/run/hostapd/wlan0", or "@name" for an abstract name.
  bool launch(const std::string& path, const std::vector<std::string>& options = {});
  // Sends one command to the peer from a fresh socket; its answer.
  static std::string send(const std::string& path, const std::string& command);
  const std::string& path() const { return path_; }
  // The peer goes away with its socket file, as a stopped service does.
  void vanish();

 private:
  std::string path_;
};

// The emulator's command (empty for a native build) for starting program,
// and the same as a shell prefix.
std::vector<std::string> emulatorCommand(const std::string& program);
std::string emulatorPrefix();

// Open descriptors of a process.
int descriptorCount(pid_t pid);
// The same, once it holds still: a reply's sender closes its descriptors
// just after the reply is there.
int restingDescriptorCount(pid_t pid);

// A child process that has switched to another user, runs body, and then
// holds what body made until it is released (or destroyed).
class OtherUser {
 public:
  enum class Started { ran, failed, cannotSwitch };
  OtherUser() = default;
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;
  ~OtherUser() { release(); }
  // body's result is reported back; cannotSwitch when this sandbox has no
  // other users to become.
  Started run(uid_t uid, const std::function<bool()>& body);
  void release();

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

// Processes that run as other users, each looping on its body until stopped
// (a flood, a churn beside the test's own clients).
class UserProcesses {
 public:
  UserProcesses() = default;
  UserProcesses(const UserProcesses&) = delete;
  UserProcesses& operator=(const UserProcesses&) = delete;
  ~UserProcesses() { stop(); }
  // One process as uid, calling body until it is stopped; false when this
  // sandbox has no other users to become.
  bool start(uid_t uid, const std::function<void()>& body);
  void stop();

 private:
  std::vector<pid_t> pids_;
};

std::string daemonPath();
std::string ctrlPeerPath();
std::string cliPath();
std::string argsPrinterPath();
std::string daemonCheckProbePath();

template <typename Cond>
bool eventually(Cond cond, int timeoutMs) {
  for (int waited = 0;; waited += 10) {
    if (cond()) return true;
    if (waited >= timeoutMs) return false;
    sleepMs(10);
  }
}

}  // namespace kemitest
