// SPDX-License-Identifier: MIT
#include "tests/support/raw_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "help_objlist_sim.h"

namespace kemitest {

namespace {
// Plays the client side of a request and reply exchange over local stream sockets. A request goes
// out on one connection, and the reply comes in on a separate connection to a socket the client
// itself listens on, at a path built from interface name and pid. The listener therefore has to
// exist before the request is sent, which is the order roundTrip keeps.
bool addressSet(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // The zeroed struct supplies the terminating NUL, so a path must be shorter than sun_path: with
  // 108 bytes, 107 characters fit.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}
}  // namespace

std::string ownPid() { return std::to_string(getpid()); }

std::string requestText(const std::string& pid, const std::string& funcName, const std::string& ifname,
                        const std::string& flags, const std::string& up, const std::optional<std::string>& object) {
  std::string text = pid + "\n" + funcName + "\n" + ifname + "\n" + flags + "\n" + up;
  // A present but empty object still adds the newline, so it differs from no object.
  if (object) text += "\n" + *object;
  return text;
}

int socketConnect(const std::string& path, bool nonBlocking) {
  const int s = socket(AF_UNIX, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_un address;
  if (!addressSet(path, address) || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // close may overwrite errno, so the connect error is kept across it.
    const int error = errno;
    close(s);
    errno = error;
    return -1;
  }
  return s;
}

bool requestSend(const std::string& bytes) { return bytesDeliver("/var/run/kemi_command_socket", bytes); }

bool bytesDeliver(const std::string& path, const std::string& bytes) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address;
  addressSet(path, address);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  // One write has to take all the bytes; a short count is a failure. Empty bytes only connect and
  // close.
  if (ok && !bytes.empty()) ok = write(s, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(s);
  return ok;
}

std::string replyPath(const std::string& ifname, const std::string& pid) {
  // Only five characters of the name count: "wlan0.1" with pid 42 ends in "_wlan0_42".
  return "/var/run/kemi_command_ended_socket_" + ifname.substr(0, 5) + "_" + pid;
}

SocketListener::SocketListener(const std::string& path) {
  sockaddr_un address;
  if (!addressSet(path, address)) return;
  // bind fails on an existing file, even one whose listener is gone.
  unlink(path.c_str());
  fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || chmod(path.c_str(), 0666) != 0 ||
      listen(fd_, 10) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

SocketListener::~SocketListener() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> SocketListener::receive(int timeoutMs) {
  struct pollfd pfd = {fd_, POLLIN, 0};
  if (fd_ < 0 || poll(&pfd, 1, timeoutMs) != 1) return std::nullopt;
  const int c = accept(fd_, nullptr, nullptr);
  if (c < 0) return std::nullopt;
  std::string bytes;
  char buf[16384];  // a whole buffer reply in one read
  for (;;) {
    struct pollfd in = {c, POLLIN, 0};
    // Reading ends when the sender closes, or after 2 s of silence with what has arrived so far.
    // An empty string thus means a connection without bytes, not a timeout.
    if (poll(&in, 1, 2000) != 1) break;
    const ssize_t n = read(c, buf, sizeof(buf));
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(c);
  return bytes;
}

std::optional<std::string> roundTrip(const std::string& request, const std::string& ifname, int timeoutMs) {
  ReplyListener listener(ifname);
  if (!listener.ok() || !requestSend(request)) return std::nullopt;
  return listener.receive(timeoutMs);
}

std::string objectText(std::initializer_list<std::pair<const char*, const char*>> entries) {
  HelpObjList* obj = help_objCreate();
  for (const auto& e : entries) help_objValueSet(obj, e.first, e.second);
  const int size = objSerializedStringLengthGet(obj);
  std::string text;
  if (size > 0) {
    std::vector<char> buf(static_cast<size_t>(size), '\0');
    objToBuffSerialize(obj, buf.data());
    text = buf.data();
  }
  help_objFree(obj);
  return text;
}

}  // namespace kemitest
