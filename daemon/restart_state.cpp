// SPDX-License-Identifier: MIT
#include "daemon/restart_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "common/daemon_figures.h"
#include "common/radio_table.h"
#include "daemon/notifications.h"
#include "daemon/pid_file.h"
#include "radio/radio_connect.h"

namespace kemi {

namespace {

// Carries the set of attached radios across a planned restart through a small text file. On a stop
// the live radio table is written out as a header and a line for each attached radio; on the next
// start that file is read, deleted, checked as a whole, and only then used to attach radios. The
// table is untouched until every line has parsed and the file proves no older than the boot, so a
// bad file attaches nothing.
constexpr const char* SELF = "main";
constexpr const char* HEADER = "kemi_wlan_daemon restart state 1\n";
// A line a radio: "wlanN attached" or "wlanN attached up".
constexpr std::size_t STATE_SIZE = 512;

// The time the system booted, in the file clock's seconds.
time_t bootTime() {
  // Wall clock minus time since boot: at 1000000 with 600 seconds up, the boot was at 999400. A
  // failed clock gives 0, which lets a file of any normal age through.
  struct timespec now;
  struct timespec up;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || clock_gettime(CLOCK_BOOTTIME, &up) != 0) return 0;
  return now.tv_sec - up.tv_sec;
}

// Reads the file as the daemon's own regular file, never through a link;
// its length, or -1 with errno set.
ssize_t stateRead(char (&text)[STATE_SIZE], struct stat& file) {
  // O_NONBLOCK keeps a FIFO at this path from blocking the start. The checks below use the
  // descriptor, so they describe the very file that is read.
  const int fd = open(RESTART_STATE_PATH, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t length = -1;
  if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == geteuid() && (file.st_mode & 077) == 0)
    length = read(fd, text, sizeof(text) - 1);
  else
    errno = EPERM;
  // close may change errno, and the caller tells a missing file by ENOENT.
  const int error = errno;
  close(fd);
  errno = error;
  return length;
}

// Whether text is the header and radio lines; marks wanted[i] and up[i].
bool stateParse(char* text, bool (&wanted)[RADIO_COUNT], bool (&up)[RADIO_COUNT]) {
  const std::size_t headerLength = std::strlen(HEADER);
  if (std::strncmp(text, HEADER, headerLength) != 0) return false;
  char* line = text + headerLength;
  while (*line != '\0') {
    char* end = std::strchr(line, '\n');
    if (end == nullptr) return false;
    *end = '\0';
    int index = -1;
    // The length check also keeps line + 5 inside the text: in "wlan0 attached up" the rest starts
    // at the space after the name.
    if (std::strlen(line) >= 5) index = interfaceIndexGet(line);
    const char* rest = line + 5;
    const bool plain = std::strcmp(rest, " attached") == 0;
    const bool marked = std::strcmp(rest, " attached up") == 0;
    // A radio listed twice makes the whole file malformed.
    if (index < 0 || std::strncmp(line, radioInterface[index].ifname, 5) != 0 || (!plain && !marked) ||
        wanted[index])
      return false;
    wanted[index] = true;
    up[index] = marked;
    line = end + 1;
  }
  return true;
}

// The radios a restore had not reached when a stop signal ended it: the
// next start still wants them.
bool carried[RADIO_COUNT] = {};
bool carriedUp[RADIO_COUNT] = {};

}  // namespace

void restartStateSave() {
  char text[STATE_SIZE];
  textCopy(text, sizeof(text), HEADER);
  int length = static_cast<int>(std::strlen(HEADER));
  for (int index = 0; index < RADIO_COUNT; ++index) {
    const RadioInterfaceRow& row = radioInterface[index];
    if (row.wpaSocket != nullptr || row.fd != -1 || carried[index])
      length += snprintf(text + length, sizeof(text) - static_cast<std::size_t>(length), "%s attached%s\n", row.ifname,
                         row.isInterfaceUp != 0 || carriedUp[index] ? " up" : "");
  }
  char temporary[64];
  const int fd = temporaryFileOpen(RESTART_STATE_PATH, temporary, 0600);
  const bool written = fd >= 0 && write(fd, text, static_cast<std::size_t>(length)) == length;
  if (fd >= 0 && close(fd) == 0 && written && rename(temporary, RESTART_STATE_PATH) == 0) return;
  const int error = errno;
  if (fd >= 0) unlink(temporary);  // only the file it made
  printf("%s; cannot record the radios for the next start; stateFile= '%s'; errno= %d ('%s') ==> cont...\n", SELF,
         RESTART_STATE_PATH, error, strerror(error));
}

void restartStateRestore() {
  char text[STATE_SIZE] = {};
  struct stat file;
  const ssize_t length = stateRead(text, file);
  if (length < 0 && errno == ENOENT) return;
  unlink(RESTART_STATE_PATH);
  bool wanted[RADIO_COUNT] = {};
  bool up[RADIO_COUNT] = {};
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof(text) - 1 || !stateParse(text, wanted, up)) {
    printf("%s; restart state ignored, not one the daemon wrote; stateFile= '%s' ==> cont...\n", SELF,
           RESTART_STATE_PATH);
    return;
  }
  if (file.st_mtime < bootTime()) {
    printf("%s; restart state ignored, from before the last boot; stateFile= '%s' ==> cont...\n", SELF,
           RESTART_STATE_PATH);
    return;
  }
  for (int index = 0; index < RADIO_COUNT; ++index) {
    if (!wanted[index]) continue;
    // A radio whose peer is silent takes its attach's bound: a stop signal
    // ends the restore, and what it had not reached is kept for the next start.
    if (notificationStopSignal() != 0) {
      carried[index] = true;
      carriedUp[index] = up[index];
      continue;
    }
    RadioInterfaceRow& row = radioInterface[index];
    if (fdHostapdSet(row.ifname) == -1) {
      printf("%s; restart: fdHostapdSet failed (ifname= '%s') ==> cont...\n", SELF, row.ifname);
      continue;
    }
    if (up[index]) row.isInterfaceUp = 1;
    daemonFigures.restored++;
    printf("%s; restart: radio attached again; ifname= '%s', up= %d\n", SELF, row.ifname, up[index] ? 1 : 0);
  }
}

void restartStateDiscard() { unlink(RESTART_STATE_PATH); }

}  // namespace kemi
