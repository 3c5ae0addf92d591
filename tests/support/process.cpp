// SPDX-License-Identifier: MIT
#include "tests/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kemitest {

namespace {
int processCounter = 0;
}

void sleepMs(int ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left back into pause, so the next turn sleeps only
  // the rest.
  while (nanosleep(&pause, &pause) != 0) {
  }
}

std::string fileRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool socketListening(const std::string& path) {
  std::ifstream in("/proc/net/unix");
  std::string line;
  while (std::getline(in, line)) {
    // Num RefCount Protocol Flags Type St Inode Path
    std::istringstream fields(line);
    std::string num, ref, proto, flags, type, st, inode, p;
    fields >> num >> ref >> proto >> flags >> type >> st >> inode >> p;
    // Connections accepted from a listener show its path too, so the path alone does not prove
    // that anything listens.
    if (p == path && flags == "00010000") return true;
  }
  return false;
}

Process::~Process() { stop(); }

// True means only that the fork worked; a program that cannot be executed shows up later as exit
// code 127. Stop an earlier child first, since pid_ is overwritten.
bool Process::start(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env) {
  log_ = "/tmp/process-" + std::to_string(getpid()) + "-" + std::to_string(++processCounter) + ".log";
  mark_ = 0;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    close(out);
    // putenv keeps the pointer it is given, hence the copy. This runs in the child, so the test's
    // own environment stays unchanged.
    for (const auto& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    // Under user-mode emulation a program of the target starts through it.
    const std::vector<std::string> emulator = emulatorCommand(program);
    for (const auto& word : emulator) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test program, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  return true;
}

bool Process::running() {
  if (pid_ <= 0) return false;
  int status;
  // The call that finds the child ended also reaps it and drops its status, so use waitExit()
  // where the status matters.
  return waitpid(pid_, &status, WNOHANG) == 0;
}

void Process::signal(int signum) const {
  if (pid_ > 0) kill(pid_, signum);
}

// The result is the raw wait status: exit code 1 comes back as 256, so take it apart with
// WIFEXITED and WEXITSTATUS. A timeout of 0 still checks once.
int Process::waitExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    sleepMs(10);
  }
  return -1;
}

void Process::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool Process::waitOutput(const std::string& text, int timeoutMs, bool fromMark) const {
  return eventually(
      [&] {
        const std::string out = output();
        return out.find(text, fromMark ? mark_ : 0) != std::string::npos;
      },
      timeoutMs);
}

std::string Process::outputSinceMark() const {
  const std::string out = output();
  // substr throws when its start lies past the end, so a log shorter than the mark gives an empty
  // text.
  return mark_ < out.size() ? out.substr(mark_) : std::string();
}

bool Daemon::launch(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  if (!start(daemonPath(), args, env)) return false;
  return eventually([&] { return socketListening("/var/run/kemi_command_socket"); });
}

bool CtrlPeer::launch(const std::string& path, const std::vector<std::string>& options) {
  path_ = path;
  // An abstract name has no directory to make. For a file path only the last level is created, and
  // one that already exists is fine.
  if (path[0] != '@') {
    const std::string dir = path.substr(0, path.rfind('/'));
    mkdir(dir.c_str(), 0755);
  }
  std::vector<std::string> args = options;
  args.push_back(path);
  if (!start(ctrlPeerPath(), args)) return false;
  return waitOutput("ctrl_peer: listening");
}

void CtrlPeer::vanish() {
  // The peer is killed outright and cannot remove its socket file, so that is done here. An
  // abstract name goes away with its socket.
  stop();
  if (!path_.empty() && path_[0] != '@') unlink(path_.c_str());
}

std::string CtrlPeer::send(const std::string& path, const std::string& command) {
  const std::string out = "/tmp/peer-send-" + std::to_string(++processCounter) + ".out";
  // Both texts stand in single quotes for the shell, so neither may contain one. A failed command
  // returns the same empty text as an empty answer.
  const std::string cmd = emulatorPrefix() + "'" + ctrlPeerPath() + "' --send '" + path + "' '" + command + "' > " + out;
  if (std::system(cmd.c_str()) != 0) return "";
  return fileRead(out);
}

std::vector<std::string> emulatorCommand(const std::string& program) {
  std::vector<std::string> words;
  // Scripts and the build host's own programs run as they are.
  char magic[4] = {};
  std::ifstream(program, std::ios::binary).read(magic, sizeof(magic));
  // The literal is split because E is a hex digit and would be read as part of the \x escape. A
  // missing or very short file leaves zeros in magic and does not match.
  if (std::memcmp(magic, "\x7f" "ELF", 4) != 0) return words;
  std::istringstream text(KEMI_TEST_EMULATOR);
  for (std::string word; text >> word;) words.push_back(word);
  if (!words.empty() && words[0].find('/') == std::string::npos) {
    // execv does not search PATH.
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
      if (access((dir + words[0]).c_str(), X_OK) == 0) {
        words[0] = dir + words[0];
        break;
      }
  }
  return words;
}

std::string emulatorPrefix() {
  std::string prefix = KEMI_TEST_EMULATOR;
  return prefix.empty() ? prefix : prefix + " ";
}

int descriptorCount(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') count++;
  closedir(dir);
  return count;
}

// Two equal readings 20 ms apart count as still. After 100 tries, about 2 seconds, the latest
// reading is returned even if it still changes.
int restingDescriptorCount(pid_t pid) {
  int count = descriptorCount(pid);
  for (int i = 0; i < 100; ++i) {
    sleepMs(20);
    const int again = descriptorCount(pid);
    if (again == count) return count;
    count = again;
  }
  return count;
}

namespace {
// The hold ends of every OtherUser still held: a child forked for another
// closes them, so that each release ends its own child.
std::vector<int> holdsOpen;
}  // namespace

// The child reports one letter through status: S for no switch, Y or N for body's result. It then
// blocks on hold, which keeps alive what body opened, also after a failure, until release().
OtherUser::Started OtherUser::run(uid_t uid, const std::function<bool()>& body) {
  int status[2];
  int hold[2];
  if (pipe(status) != 0 || pipe(hold) != 0) return Started::failed;
  pid_ = fork();
  if (pid_ < 0) return Started::failed;
  if (pid_ == 0) {
    for (const int other : holdsOpen) close(other);
    close(status[0]);
    // The child must drop its own copy of the write end, or its read below would never see the end
    // of the pipe.
    close(hold[1]);
    char result = 'S';
    // The groups and the group id go first, because after setuid the process no longer has the
    // right to change them.
    if (setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0) result = body() ? 'Y' : 'N';
    (void)!write(status[1], &result, 1);
    char byte;
    (void)!read(hold[0], &byte, 1);
    _exit(0);
  }
  // With the parent's write end closed, a child that dies before reporting ends the read below,
  // and the result is failed instead of a hang.
  close(status[1]);
  close(hold[0]);
  hold_ = hold[1];
  holdsOpen.push_back(hold_);
  char result = 'N';
  const bool got = read(status[0], &result, 1) == 1;
  close(status[0]);
  if (got && result == 'S') return Started::cannotSwitch;
  return got && result == 'Y' ? Started::ran : Started::failed;
}

void OtherUser::release() {
  // The number leaves the list before it is closed; it could be reused, and a later child would
  // then close an unrelated descriptor.
  holdsOpen.erase(std::remove(holdsOpen.begin(), holdsOpen.end(), hold_), holdsOpen.end());
  // Closing the hold is what lets the child exit, so it must come before the wait.
  if (hold_ >= 0) close(hold_);
  hold_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool UserProcesses::start(uid_t uid, const std::function<void()>& body) {
  int switched[2];
  if (pipe(switched) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(switched[0]);
    const bool ok = setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
    (void)!write(switched[1], ok ? "Y" : "S", 1);
    close(switched[1]);
    if (!ok) _exit(3);
    for (;;) body();
  }
  close(switched[1]);
  char result = 'S';
  const bool got = read(switched[0], &result, 1) == 1;
  close(switched[0]);
  // A child that could not switch is recorded as well, so that stop() reaps it.
  pids_.push_back(pid);
  return got && result == 'Y';
}

void UserProcesses::stop() {
  // All are signalled before any is waited for, so none keeps running while another is reaped.
  for (pid_t pid : pids_) kill(pid, SIGKILL);
  for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  pids_.clear();
}

std::string daemonPath() { return KEMI_DAEMON_PATH; }
std::string ctrlPeerPath() { return KEMI_CTRL_PEER_PATH; }
std::string cliPath() { return KEMI_CLI_PATH; }
std::string argsPrinterPath() { return KEMI_ARGS_PRINTER_PATH; }
std::string daemonCheckProbePath() { return KEMI_DAEMON_CHECK_PROBE_PATH; }

}  // namespace kemitest
