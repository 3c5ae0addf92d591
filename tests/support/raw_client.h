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

// Listens at the reply path of (pid, ifname) and takes replies.
class ReplyListener {
 public:
  explicit ReplyListener(const std::string& ifname = "wlan0", const std::string& pid = ownPid());
  ~ReplyListener();
  ReplyListener(const ReplyListener&) = delete;
  ReplyListener& operator=(const ReplyListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  // One reply connection's bytes, or none within timeoutMs.
  std::optional<std::string> receive(int timeoutMs = 5000);

 private:
  int fd_ = -1;
};

// Sends a request and takes the reply from a listener made for it.
std::optional<std::string> roundTrip(const std::string& request, const std::string& ifname = "wlan0",
                                     int timeoutMs = 5000);

// The serialized form of name/value pairs through the object-list library.
std::string objectText(std::initializer_list<std::pair<const char*, const char*>> entries);

}  // namespace kemitest
