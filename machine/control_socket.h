// The machine's own control socket, run/kvmachine.sock: one command per connection, a line of words
// sent by the client, a reply of "ok ..." or "error: ..." lines sent back before the machine closes the
// connection. The socket has mode 0600 and the machine serves only peers of its own user. The command
// loop polls the connections with its other descriptors, so a slow or silent client holds up nobody.
#pragma once

#include <chrono>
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

  // How long a connection may take to send its command line, and how many may be waiting for theirs.
  static constexpr std::chrono::milliseconds kCommandTimeout{5000};
  static constexpr std::size_t kMaxWaiting = 32;

  // The descriptors to poll for readability: the listening socket and every connection whose command
  // line has not arrived yet.
  std::vector<int> Descriptors() const;
  // How long a poll may wait before the next connection's time-out falls due (-1: none waits).
  int MillisecondsToNextTimeout() const;

  struct Request {
    int fd = -1;  // the connection; answer with Reply
    std::vector<std::string> words;
  };
  // Takes what is there without waiting: accepts new connections (a peer of another user is answered and
  // dropped), reads what the waiting ones sent, and returns the commands complete now. A connection that
  // sends nothing within kCommandTimeout, or a line over the limit, is answered and dropped; with
  // kMaxWaiting connections waiting, the one waiting longest gives way to a new one. So no client holds
  // up another.
  std::vector<Request> Poll();
  // Sends the reply and closes the connection.
  static void Reply(Request& request, const std::string& text);
  // Connections waiting for their command line.
  std::size_t WaitingCount() const { return waiting_.size(); }

 private:
  struct Waiting {
    int fd = -1;
    std::string text;  // received so far
    std::chrono::steady_clock::time_point deadline;
  };

  ControlServer(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void AcceptWaiting();
  static void Drop(Waiting& waiting, const char* reply);

  int fd_;
  std::filesystem::path path_;
  std::vector<Waiting> waiting_;  // in the order they arrived
};

// Client side: sends words to the machine of the root in force and returns its reply; waits up to
// waitMs for the socket to appear (0: not at all). nullopt with a message when no machine answers.
std::optional<std::string> SendControlCommand(const std::vector<std::string>& words, int waitMs, std::string* error);

// Splits a command line into words (blanks separate them).
std::vector<std::string> SplitWords(const std::string& line);

}  // namespace kvmachine
