// A simulated controller behind a pseudo-terminal, run by the machine itself: the machine's serial port
// opens the slave like any terminal, so the driver meets the controller through the whole tty path.
// The controller lives on a thread of its own; touch scenarios are handed to that thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvsim/controller.h"
#include "kvsim/pty_server.h"

namespace kvmachine {

class SimulatedPty {
 public:
  // The controller on a new pseudo-terminal; nullptr with a message when none can be made.
  static std::unique_ptr<SimulatedPty> Start(kvsim::ControllerConfig config, std::string* error);
  ~SimulatedPty();
  SimulatedPty(const SimulatedPty&) = delete;
  SimulatedPty& operator=(const SimulatedPty&) = delete;

  const std::string& SlavePath() const { return server_->SlavePath(); }
  // Runs fn on the controller's thread at its next round (within a few milliseconds).
  void Post(std::function<void(kvsim::Controller&)> fn);
  // Returns once the controller has nothing left to send, all it sent is written to the terminal and
  // the other side has read it.
  void WaitUntilSentAndRead();

 private:
  explicit SimulatedPty(kvsim::ControllerConfig config);
  void Run();

  kvsim::Controller controller_;  // touched only by thread_ once it runs
  std::unique_ptr<kvsim::PtyServer> server_;
  std::mutex lock_;  // guards posted_
  std::vector<std::function<void(kvsim::Controller&)>> posted_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kvmachine
