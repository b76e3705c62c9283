// What a user sees of the machine in the terminal: the trace (one line per event, for logs and
// scripts) and the live view (a small table redrawn in place: each controller with its state, the last
// input it delivered and how much, and its last beep).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "machine_events.h"

namespace kvmachine {

// "abs 1024,2048 buttons left-down" for a mouse sample; hex bytes for a report.
std::string DescribeMouse(const MOUSE_INPUT_DATA& data);
std::string DescribeReport(const std::vector<std::uint8_t>& report);
// "1000 Hz for 100 ms" for a beep.
std::string DescribeBeep(std::uint32_t frequency, std::uint32_t durationMs);
// The controller a beep came from as shown: its name, or "?" when the machine could not tell.
std::string BeepSource(const std::string& port);

class TraceSink : public EventSink {
 public:
  explicit TraceSink(std::FILE* out) : out_(out) {}
  void OnPortAdded(const PortInfo& port, std::int32_t status) override;
  void OnPortRemoved(const std::string& name, bool surprise) override;
  void OnPortPower(const std::string& name, bool asleep) override;
  void OnPortHungUp(const std::string& name) override;
  void OnInterface(const std::u16string& link, bool arrival) override;
  void OnMouseInput(const std::string& port, const MOUSE_INPUT_DATA& data) override;
  void OnHidReport(const std::string& port, const std::vector<std::uint8_t>& report) override;
  void OnBeep(const std::string& port, std::uint32_t frequency, std::uint32_t durationMs) override;
  void OnMessage(const std::string& text) override;

 private:
  void Line(const std::string& text);
  std::FILE* out_;
};

class LiveView : public EventSink {
 public:
  explicit LiveView(std::FILE* out) : out_(out) {}
  void OnPortAdded(const PortInfo& port, std::int32_t status) override;
  void OnPortRemoved(const std::string& name, bool surprise) override;
  void OnPortPower(const std::string& name, bool asleep) override;
  void OnPortHungUp(const std::string& name) override;
  void OnInterface(const std::u16string& link, bool arrival) override;
  void OnMouseInput(const std::string& port, const MOUSE_INPUT_DATA& data) override;
  void OnHidReport(const std::string& port, const std::vector<std::uint8_t>& report) override;
  void OnBeep(const std::string& port, std::uint32_t frequency, std::uint32_t durationMs) override;
  void OnMessage(const std::string& text) override;

  // Redraws the table when something changed since the last call.
  void Render();

 private:
  struct Row {
    PortInfo info;
    std::string state;
    std::string last;
    std::uint64_t count = 0;
    std::string beep;  // the last beep, empty before the first
  };
  std::FILE* out_;
  std::mutex lock_;  // guards everything below
  std::map<std::string, Row> rows_;
  std::vector<std::string> messages_;  // the newest few
  int interfaces_ = 0;
  bool dirty_ = true;
  int drawnLines_ = 0;
};

}  // namespace kvmachine
