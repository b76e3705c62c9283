// The drivers' beeps on their way to the user.
#include "beep_relay.h"

#include <algorithm>
#include <chrono>

#include "kvcomtch.h"

namespace kvmachine {
namespace {

// What a beep of a routine the relay cannot place lasts: the driver's default "BeepTime".
constexpr ULONG kDefaultBeepMs = 100;

}  // namespace

BeepRelay::BeepRelay(kvplat::bus::Publisher* publisher, Poster post) : publisher_(publisher), post_(std::move(post)) {}

BeepRelay::~BeepRelay() { Uninstall(); }

void BeepRelay::UseSpeaker(std::unique_ptr<PcSpeaker> speaker) { speaker_ = std::move(speaker); }

void BeepRelay::Install() {
  kvplat::km::SetBeepSink([this](const kvplat::km::RoutineOrigin& origin, ULONG frequency) { OnBeep(origin, frequency); });
  installed_ = true;
}

void BeepRelay::Uninstall() {
  if (!installed_) return;
  kvplat::km::SetBeepSink(nullptr);
  installed_ = false;
}

void BeepRelay::AddController(const std::string& name, PDEVICE_OBJECT functionDevice) {
  const auto* extension = static_cast<const KV_DEVICE_EXTENSION*>(functionDevice->DeviceExtension);
  Controller added{name, functionDevice, functionDevice->DeviceExtension, extension->ControlDevice};
  std::lock_guard guard(lock_);
  std::erase_if(controllers_, [&](const Controller& c) {
    return c.name == name || c.functionDevice == added.functionDevice || c.extension == added.extension ||
           (added.controlDevice && c.controlDevice == added.controlDevice);
  });
  controllers_.push_back(added);
}

// The driver stops its beep itself ("BeepTime" later); the speaker ends each tone after the same time,
// also when the device goes away before the driver's stop comes.
void BeepRelay::OnBeep(const kvplat::km::RoutineOrigin& origin, ULONG frequency) {
  if (frequency == 0) return;
  std::string name;
  ULONG durationMs = kDefaultBeepMs;
  {
    std::lock_guard guard(lock_);
    for (const Controller& c : controllers_) {
      const bool device = origin.device && (origin.device == c.functionDevice || origin.device == c.controlDevice);
      const bool context = origin.context && (origin.context == c.extension || origin.context == c.functionDevice);
      if (!device && !context) continue;
      // The routine that beeps runs for this device now, so its extension is alive.
      name = c.name;
      durationMs = static_cast<const KV_DEVICE_EXTENSION*>(c.extension)->BeepTime;
      break;
    }
  }
  if (speaker_) speaker_->Beep(frequency, std::chrono::milliseconds(durationMs));
  if (publisher_) publisher_->BeepSounded({name, frequency, durationMs});
  post_([name, frequency, durationMs](EventSink& sink) { sink.OnBeep(name, frequency, durationMs); });
}

}  // namespace kvmachine
