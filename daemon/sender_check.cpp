// SPDX-License-Identifier: MIT
#include "daemon/sender_check.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/log_limit.h"
#include "base/log_text.h"
#include "base/peer_credentials.h"
#include "common/daemon_figures.h"

namespace kemi {

namespace {

constexpr const char* SELF = "kemiDaemonStart";

#ifdef KEMI_COMMAND_GROUP
constexpr int PEER_GROUPS_MAX = 64;

// Primary or supplementary member of the configured group.
bool inCommandGroup(int clientfd, gid_t primary) {
  static const struct group* configured = getgrnam(KEMI_COMMAND_GROUP);
  static const gid_t wanted = configured != nullptr ? configured->gr_gid : static_cast<gid_t>(-1);
  if (configured == nullptr) return false;
  if (primary == wanted) return true;
  gid_t groups[PEER_GROUPS_MAX];
  socklen_t length = sizeof(groups);
  if (getsockopt(clientfd, SOL_SOCKET, SO_PEERGROUPS, groups, &length) != 0) return false;
  for (socklen_t i = 0; i < length / sizeof(gid_t); ++i)
    if (groups[i] == wanted) return true;
  return false;
}
#endif

}  // namespace

Sender senderGet(int clientfd, const struct msghdr& message) {
  struct ucred credentials = {};
  // The request's control room holds one message: the kernel puts the
  // credentials first (descriptors a sender adds find no room and are not
  // received).
  const struct cmsghdr* c = CMSG_FIRSTHDR(&message);
  const bool found = c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                     c->cmsg_len >= CMSG_LEN(sizeof(credentials));
  if (found) std::memcpy(&credentials, CMSG_DATA(c), sizeof(credentials));
  if (!found && !peerCredentialsGet(clientfd, credentials)) return {};
  Sender sender{credentials.uid, true, false};
#ifdef KEMI_COMMAND_GROUP
  sender.inCommandGroup = credentials.uid != 0 && inCommandGroup(clientfd, credentials.gid);
#endif
  return sender;
}

bool senderAllowed(const Sender& sender, const RequestFields& fields, ReplyTarget& target) {
  const bool root = sender.known && sender.uid == 0;
  const int uid = sender.known ? static_cast<int>(sender.uid) : -1;
#ifdef KEMI_COMMAND_GROUP
  if (!root && !sender.inCommandGroup) {
    daemonFigures.refusedGroup++;
    if (logAllowed(LogKind::senderRefused, sender.uid))
      printf("%s; sender uid= %d is not in the group '%s' ==> cont...\n", SELF, uid, KEMI_COMMAND_GROUP);
    return false;
  }
#endif
  // Where only the daemon's user can change the reply sockets' directory, as
  // on the gateway, what the check sees is what the reply finds. Elsewhere
  // the reply socket file itself is held, never through a link: the reply
  // goes to it.
  const bool shared = replyDirectoryShared();
  if (root && !shared) return true;
  char path[REPLY_PATH_SIZE];
  replyPathBuild(fields.ifname, fields.pid, path);
  if (shared) target.file = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat reply;
  const bool examined = target.file >= 0 ? fstat(target.file, &reply) == 0 : replyFileStat(path, reply);
  const bool socket = examined && S_ISSOCK(reply.st_mode);
  // Anything else there (a link, a file) the reply sender refuses by its path.
  if (!socket && target.file >= 0) {
    close(target.file);
    target.file = -1;
  }
  if (root) {
    // Root's reply goes only to a socket of root's: where other users can
    // make files beside it, one of theirs may be at root's reply path.
    if (socket && reply.st_uid != 0 && target.file >= 0) {
      close(target.file);
      target.file = -1;
    }
    target.owner = 0;
    return true;
  }
  target.owner = sender.uid;
  if (sender.known && socket && reply.st_uid == sender.uid) return true;
  daemonFigures.refusedSender++;
  if (logAllowed(LogKind::senderRefused, sender.uid))
    printf("%s; sender uid= %d has no reply socket of its own at '%s' ==> cont...\n", SELF, uid, LogText(path).c_str());
  return false;
}

}  // namespace kemi
