// The drivers' beeps on their way to the user. The kernel layer hands each beep to the relay with the
// driver routine it came from; the relay finds the controller whose device that routine serves and
// tells the bus (`kvmachine watch`), the machine's sinks (the live view, the trace) and the PC speaker,
// when there is one: controller, frequency and the duration the driver sounds it for ("BeepTime").
//
//   BeepRelay relay(publisher, post);
//   relay.UseSpeaker(std::move(speaker));   // optional, before Install
//   relay.Install();
//   relay.AddController("COM1", functionDevice);   // once it has started
//   ...
//   relay.Uninstall();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus.h"
#include "machine_events.h"
#include "pc_speaker.h"
#include "speaker.h"
#include "wdm.h"

namespace kvmachine {

class BeepRelay {
 public:
  using Poster = std::function<void(std::function<void(EventSink&)>)>;

  // publisher may be null.
  BeepRelay(kvplat::bus::Publisher* publisher, Poster post);
  ~BeepRelay();
  BeepRelay(const BeepRelay&) = delete;
  BeepRelay& operator=(const BeepRelay&) = delete;

  void UseSpeaker(std::unique_ptr<PcSpeaker> speaker);
  bool HasSpeaker() const { return speaker_ != nullptr; }
  // Becomes the kernel layer's beep sink / stops being it (no beep is being relayed once it returns).
  void Install();
  void Uninstall();

  // A started controller's devices: its function device, whose extension and control device serve it too.
  // A controller's earlier devices are forgotten, as is any other controller at the same addresses.
  void AddController(const std::string& name, PDEVICE_OBJECT functionDevice);

 private:
  struct Controller {
    std::string name;
    PDEVICE_OBJECT functionDevice;
    PVOID extension;
    PDEVICE_OBJECT controlDevice;
  };

  // IRQL: up to DISPATCH_LEVEL, inside the driver's routine that beeps.
  void OnBeep(const kvplat::km::RoutineOrigin& origin, ULONG frequency);

  kvplat::bus::Publisher* publisher_;
  Poster post_;
  std::unique_ptr<PcSpeaker> speaker_;
  std::mutex lock_;  // guards controllers_
  std::vector<Controller> controllers_;
  bool installed_ = false;
};

}  // namespace kvmachine
