// SPDX-License-Identifier: MIT
// Whom a request may come from and whom its reply may reach.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include "channel/message.h"
#include "channel/reply_sender.h"

namespace kemi {

// Who sent a request, as the kernel reports the connection's peer.
struct Sender {
  uid_t uid = static_cast<uid_t>(-1);
  bool known = false;
  bool inCommandGroup = false;  // builds with a command group only
};

// The writer of a request read with recvmsg from clientfd: its credentials
// when the message carries them, else the connection's peer.
Sender senderGet(int clientfd, const struct msghdr& message);

// A request may run when its sender is root, or when the sender's own reply
// socket is waiting at the path the request names (and, in a build with a
// command group, the sender is in that group). Otherwise prints one line.
// target receives the reply socket file as checked, and its owner: the reply
// goes there and to nothing else.
bool senderAllowed(const Sender& sender, const RequestFields& fields, ReplyTarget& target);

}  // namespace kemi
