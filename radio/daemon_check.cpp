// Is a kemi_wlan_daemon process running? Read from /proc, without a shell.
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kemi_wlan_radio.h"

namespace {

constexpr std::string_view DAEMON_NAME = "kemi_wlan_daemon";
constexpr std::size_t KERNEL_NAME_LENGTH = 15;  // the kernel keeps 15 characters of a name

// Reads a small /proc file into buffer; its length, or -1.
ssize_t procFileRead(const char* pid, const char* file, char* buffer, std::size_t size) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%s/%s", pid, file);
  FILE* f = fopen(path, "re");
  if (f == nullptr) return -1;
  const std::size_t n = fread(buffer, 1, size - 1, f);
  fclose(f);
  buffer[n] = '\0';
  return static_cast<ssize_t>(n);
}

// The process's name matches the daemon's first 15 characters, and the
// program of its first argument is named kemi_wlan_daemon.
bool isDaemonProcess(const char* pid) {
  char comm[64];
  const ssize_t n = procFileRead(pid, "comm", comm, sizeof(comm));
  if (n <= 0) return false;
  if (comm[n - 1] == '\n') comm[n - 1] = '\0';
  if (std::string_view(comm) != DAEMON_NAME.substr(0, KERNEL_NAME_LENGTH)) return false;

  char cmdline[4096];
  if (procFileRead(pid, "cmdline", cmdline, sizeof(cmdline)) <= 0) return false;
  const char* program = std::strrchr(cmdline, '/');
  program = program != nullptr ? program + 1 : cmdline;
  return std::string_view(program) == DAEMON_NAME;
}

}  // namespace

extern "C" int is_kemi_wlan_daemon_process_exist(void) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  const long self = static_cast<long>(getpid());
  int found = 0;
  while (!found) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    if (std::strtol(entry->d_name, nullptr, 10) == self) continue;
    found = isDaemonProcess(entry->d_name) ? 1 : 0;
  }
  closedir(proc);
  return found;
}
