// SPDX-License-Identifier: MIT
#include "common/instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kemi {

namespace {

// The process that holds the lock: it cannot see its own lock with F_GETLK,
// and must never close another descriptor of the file (that would drop it).
pid_t lockOwner = 0;

// The lock file as the last check found it held, kept open: while the same
// holder has it locked, one call answers the check.
struct Checked {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t holder = 0;
};
Checked checked;

// Whether fd's file is write-locked, and by whom (0 when the holder is
// outside this pid namespace).
struct Holder {
  bool held;
  pid_t pid;
};
Holder writeLockHolder(int fd) {
  struct flock lock = instanceLockWholeFile();
  // A reader can take only a read lock: a write lock is the daemon's.
  const bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK;
  return {held, held ? lock.l_pid : 0};
}

// Forgets the kept descriptor, closing it only while it is still the lock
// file's: the caller may have closed it and reused the number since.
void checkedForget() {
  struct stat file;
  if (fstat(checked.fd, &file) == 0 && file.st_dev == checked.dev && file.st_ino == checked.ino) close(checked.fd);
  checked = {};
}

}  // namespace

void instanceLockOwnedMark() { lockOwner = getpid(); }

bool instanceLockOwned() { return lockOwner != 0 && lockOwner == getpid(); }

bool instanceLockHeld() {
  if (instanceLockOwned()) return true;
  if (checked.fd >= 0) {
    const Holder holder = writeLockHolder(checked.fd);
    if (holder.held && holder.pid == checked.holder) return true;
    checkedForget();
  }
  // Never through a link, never waiting on a FIFO: a regular file only.
  const int fd = open(INSTANCE_LOCK_PATH, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat file;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    close(fd);
    return false;
  }
  const Holder holder = writeLockHolder(fd);
  if (holder.held) {
    checked = {fd, file.st_dev, file.st_ino, holder.pid};
    return true;
  }
  close(fd);
  return holder.held;
}

pid_t instanceLockHolder() {
  if (instanceLockOwned()) return getpid();
  // The check keeps the held file open: its owner says whose lock it is.
  struct stat file;
  if (!instanceLockHeld() || checked.fd < 0 || fstat(checked.fd, &file) != 0) return 0;
  return file.st_uid == KEMI_DAEMON_UID ? checked.holder : 0;
}

}  // namespace kemi
