// SPDX-License-Identifier: MIT
// A raw client of the command channel: request bytes out, reply bytes in.
#pragma once

#include <optional>
#include <string>

namespace kemitest {

// "pid\nfuncName\nifname\nflags\nup" and, when given, "\n" + object text.
std::string requestText(const std::string& pid, const std::string& funcName, const std::string& ifname,
                        const std::string& flags = "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", const std::string& up = "false",
                        const std::optional<std::string>& object = std::nullopt);
std::string ownPid();

// Connects to the daemon's command socket, writes bytes once, closes.
bool requestSend(const std::string& bytes);
// A connection to path (the command socket by default), or -1 (errno set).
int socketConnect(const std::string& path = "/var/run/kemi_command_socket", bool nonBlocking = false);

// A listening local stream socket at a path (any file there replaced).
class SocketListener {
 public:
  explicit SocketListener(const std::string& path);
  ~SocketListener();
  SocketListener(const SocketListener&) = delete;
  SocketListener& operator=(const SocketListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  // One connection's bytes, or none within timeoutMs.
  std::optional<std::string> receive(int timeoutMs = 5000);

 private:
  int fd_ = -1;
};

std::string replyPath(const std::string& ifname, const std::string& pid = ownPid());

// Listens at the reply path of (pid, ifname) and takes replies.
class ReplyListener : public SocketListener {
 public:
  explicit ReplyListener(const std::string& ifname = "wlan0", const std::string& pid = ownPid())
      : SocketListener(replyPath(ifname, pid)) {}
};

// Takes the command socket's path over, as the daemon would, to see requests.
class CommandCapture : public SocketListener {
 public:
  CommandCapture() : SocketListener("/var/run/kemi_command_socket") {}
};

// Connects to path and writes bytes once, as the daemon's reply sender does.
bool bytesDeliver(const std::string& path, const std::string& bytes);

// Sends a request and takes the reply from a listener made for it.
std::optional<std::string> roundTrip(const std::string& request, const std::string& ifname = "wlan0",
                                     int timeoutMs = 5000);

// The serialized form of name/value pairs through the object-list library.
std::string objectText(std::initializer_list<std::pair<const char*, const char*>> entries);

}  // namespace kemitest
