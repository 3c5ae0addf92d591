// SPDX-License-Identifier: MIT
#include "daemon/pid_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/instance_lock.h"

namespace kemi {

namespace {

// Opens path as a regular file of this user's without following a link or
// waiting on a FIFO; whatever else is there is replaced by a new file.
int ownFileOpen(const char* path, int flags, mode_t mode) {
  constexpr int SAFE = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path, flags | O_CREAT | SAFE, mode);
  struct stat file;
  if (fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == geteuid()) return fd;
  if (fd >= 0) close(fd);
  if (fd < 0 && errno != ELOOP && errno != ENXIO && errno != EISDIR && errno != EACCES) return -1;
  // What cannot be removed (a directory) is the cause, not the new file's EEXIST.
  const int cause = fd < 0 ? errno : EEXIST;
  if (unlink(path) != 0 && errno != ENOENT) {
    errno = cause == EEXIST ? errno : cause;
    return -1;
  }
  return open(path, flags | O_CREAT | O_EXCL | SAFE, mode);
}

bool lockFailureReport(int fd, int error) {
  struct flock holder = instanceLockWholeFile();
  if (fd >= 0 && (error == EAGAIN || error == EACCES) && fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
    printf("%s; kemi_wlan_daemon already runs; pid= %d, lockFile= '%s' ==> Abort!\n", "main",
           static_cast<int>(holder.l_pid), INSTANCE_EXCLUSION_PATH);
  else
    printf("%s; cannot lock; lockFile= '%s'; errno= %d ('%s') ==> Abort!\n", "main", INSTANCE_EXCLUSION_PATH, error,
           strerror(error));
  if (fd >= 0) close(fd);
  return false;
}

// Writes the pid under a name of its own, locks it and renames it into place:
// a reader's lock on an older copy never stands in the way.
bool pidFileWrite() {
  char temporary[64];
  const int fd = temporaryFileOpen(INSTANCE_LOCK_PATH, temporary, 0644);
  char pid[24];
  const int length = snprintf(pid, sizeof(pid), "%d\n", static_cast<int>(getpid()));
  struct flock lock = instanceLockWholeFile();
  if (fd >= 0 && fchmod(fd, 0644) == 0 && write(fd, pid, static_cast<size_t>(length)) == length &&
      fcntl(fd, F_SETLK, &lock) == 0 && rename(temporary, INSTANCE_LOCK_PATH) == 0)
    return true;  // kept open, and so locked, for the process's life
  const int error = errno;
  if (fd >= 0) {
    close(fd);
    unlink(temporary);
  }
  printf("%s; cannot write; pidFile= '%s'; errno= %d ('%s') ==> Abort!\n", "main", INSTANCE_LOCK_PATH, error,
         strerror(error));
  return false;
}

}  // namespace

int temporaryFileOpen(const char* path, char (&temporary)[64], mode_t mode) {
  constexpr int TEMPORARY_TRIES = 16;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < TEMPORARY_TRIES; ++tries) {
    unsigned long long nonce = 0;
    if (getrandom(&nonce, sizeof(nonce), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(nonce)))
      nonce = static_cast<unsigned long long>(getpid()) * 0x9E3779B97F4A7C15ULL ^ static_cast<unsigned long long>(tries);
    snprintf(temporary, sizeof(temporary), "%s.%016llx", path, nonce);
    fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

bool instanceLockTake() {
  // Kept open, and so locked, for the process's life; not inherited.
  const int fd = ownFileOpen(INSTANCE_EXCLUSION_PATH, O_RDWR, 0600);
  struct flock lock = instanceLockWholeFile();
  if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) return lockFailureReport(fd, errno);
  if (!pidFileWrite()) {
    close(fd);
    return false;
  }
  instanceLockOwnedMark();
  return true;
}

void instanceLockRemove() { unlink(INSTANCE_LOCK_PATH); }

}  // namespace kemi
