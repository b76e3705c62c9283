// The pseudo-terminal controller's thread: rounds of the pty server on the steady clock, with the posted
// scenarios applied between rounds.
#include "sim_pty.h"

#include <chrono>
#include <future>

namespace kvmachine {

SimulatedPty::SimulatedPty(kvsim::ControllerConfig config) : controller_(std::move(config)) {}

std::unique_ptr<SimulatedPty> SimulatedPty::Start(kvsim::ControllerConfig config, std::string* error) {
  config.keepLog = false;
  std::unique_ptr<SimulatedPty> pty(new SimulatedPty(std::move(config)));
  pty->server_ = std::make_unique<kvsim::PtyServer>(pty->controller_, kvsim::PtyServer::Options{});
  if (!pty->server_->Open(error)) return nullptr;
  pty->thread_ = std::thread([raw = pty.get()] { raw->Run(); });
  return pty;
}

SimulatedPty::~SimulatedPty() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void SimulatedPty::Post(std::function<void(kvsim::Controller&)> fn) {
  std::lock_guard guard(lock_);
  posted_.push_back(std::move(fn));
}

void SimulatedPty::WaitUntilSentAndRead() {
  // A round runs the posted work, then writes what the controller has; the round after the one that
  // found nothing left to come has written all of it.
  for (bool idle = false; !idle;) {
    std::promise<bool> done;
    Post([&done](kvsim::Controller& c) { done.set_value(!c.NextEventTime().has_value()); });
    idle = done.get_future().get();
  }
  std::promise<void> written;
  Post([&written](kvsim::Controller&) { written.set_value(); });
  written.get_future().wait();
  while (server_->UnreadBytes() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SimulatedPty::Run() {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t base = controller_.Now();
  auto now = [&] {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return base + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  };
  while (!stop_.load()) {
    std::vector<std::function<void(kvsim::Controller&)>> posted;
    {
      std::lock_guard guard(lock_);
      posted.swap(posted_);
    }
    if (!posted.empty()) {
      controller_.AdvanceTo(now());
      for (auto& fn : posted) fn(controller_);
    }
    server_->Step(now(), 5);
  }
}

}  // namespace kvmachine
