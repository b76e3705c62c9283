// The machine's own control socket, run/kvmachine.sock: one command per connection, a line of words
// sent by the client, a reply of "ok ..." or "error: ..." lines sent back before the machine closes the
// connection. The socket has mode 0600 and the machine serves only peers of its own user.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvmachine {

std::filesystem::path ControlSocketPath();

class ControlServer {
 public:
  // Listens on the root's control socket (a stale one is replaced). nullptr with a message.
  static std::unique_ptr<ControlServer> Listen(std::string* error);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // The listening descriptor, to poll for readability.
  int Fd() const { return fd_; }

  struct Request {
    int fd = -1;  // the connection; answer with Reply
    std::vector<std::string> words;
  };
  // Accepts one pending connection and reads its command line (waiting at most a second for it). A peer
  // of another user, or one that sends nothing, is answered or dropped here: nullopt.
  std::optional<Request> Accept();
  // Sends the reply and closes the connection.
  static void Reply(Request& request, const std::string& text);

 private:
  ControlServer(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// Client side: sends words to the machine of the root in force and returns its reply; waits up to
// waitMs for the socket to appear (0: not at all). nullopt with a message when no machine answers.
std::optional<std::string> SendControlCommand(const std::vector<std::string>& words, int waitMs, std::string* error);

// Splits a command line into words (blanks separate them).
std::vector<std::string> SplitWords(const std::string& line);

}  // namespace kvmachine
