// Helpers of the touch-processing tests: a device with a calibration that maps raw points one to one
// onto the screen, packet builders per family, a stand-in for the read completion that parses bytes
// and hands complete packets on as the serial transport does, and what was handed on: the real input
// delivery (delivery_recorder.h) and the touch events a program waiting on the control device learns.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "delivery_recorder.h"
#include "control_fixture.h"
#include "km_fixture.h"
#include "kvtest.h"

namespace kvtest {

using Bytes = std::vector<UCHAR>;

// Everything handed on since the last Take.
struct Recorded : Delivered {};

// Five bytes and their checksum.
inline Bytes Packet6(UCHAR header, ULONG x, ULONG y) {
  Bytes frame{header, static_cast<UCHAR>(x & 0xFF), static_cast<UCHAR>(x >> 8), static_cast<UCHAR>(y & 0xFF),
              static_cast<UCHAR>(y >> 8), 0};
  frame[5] = KvChecksum(frame.data());
  return frame;
}

// A Nash packet: header, then X and Y as three high and seven low bits.
inline Bytes NashPacket(bool touching, ULONG x, ULONG y) {
  return {static_cast<UCHAR>(touching ? 0xFF : 0xBF), static_cast<UCHAR>(x >> 7), static_cast<UCHAR>(x & 0x7F),
          static_cast<UCHAR>(y >> 7), static_cast<UCHAR>(y & 0x7F)};
}

// A mouse sample as the emulation builds it.
inline MOUSE_INPUT_DATA Mouse(USHORT buttonFlags, ULONG rawButtons, LONG x, LONG y) {
  MOUSE_INPUT_DATA input{};
  input.Flags = MOUSE_MOVE_ABSOLUTE | MOUSE_VIRTUAL_DESKTOP;
  input.ButtonFlags = buttonFlags;
  input.RawButtons = rawButtons;
  input.LastX = x;
  input.LastY = y;
  return input;
}

inline bool SameMouse(const MOUSE_INPUT_DATA& a, const MOUSE_INPUT_DATA& b) {
  return a.UnitId == b.UnitId && a.Flags == b.Flags && a.ButtonFlags == b.ButtonFlags &&
         a.RawButtons == b.RawButtons && a.LastX == b.LastX && a.LastY == b.LastY &&
         a.ExtraInformation == b.ExtraInformation;
}

// Readable form of a mouse sample for failure messages.
inline std::string Describe(const std::vector<MOUSE_INPUT_DATA>& samples) {
  std::string text;
  for (const auto& s : samples) {
    text += "{" + std::to_string(s.ButtonFlags) + "," + std::to_string(s.RawButtons) + "," + std::to_string(s.LastX) +
            "," + std::to_string(s.LastY) + "} ";
  }
  return text;
}

// One device of a family, touch processing set up, raw points mapping one to one onto the screen
// (12-bit block with corners 0 and 4096, no edge compensation), smoothing off, nothing recorded yet.
class TouchTest : public kvplat::km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    extension_ = MakeExtension();
    recorder_ = std::make_unique<DeliveryRecorder>(*extension_);
    KvInitProtocol(extension_.get());
    KvInitTouchProcessing(extension_.get());
    KvInitContacts(extension_.get());
    SetEdgeStrengths(ext(), 0, 0, 0, 0);
    SetAdcBits(12);
    ext().ModelCode = KV_MODEL_CODE_VEGA;
    ext().XRange = 4096;
    ext().YRange = 4096;
    ext().SmoothingEnable = 0;
    KvSetButtonMap(extension_.get(), ext().TouchMainButton);
    ext().Started = 1;
    control_.Create(extension_.get());
    ASSERT_NO_FATAL_FAILURE(CollectTouchEvents());
  }
  void TearDown() override {
    control_.Destroy();
    wait_ = nullptr;
    KvCancelAutoRepeat(extension_.get());
    KvCancelTouchTimers(extension_.get());
    KvCancelContactTimers(extension_.get());
    KeFlushQueuedDpcs();
    KvFreeContacts(extension_.get());
    KvFlushResponses(extension_.get());
    recorder_.reset();
    KmTest::TearDown();
  }

  KV_DEVICE_EXTENSION& ext() { return *extension_; }
  KV_SAMPLE& current() { return extension_->CurrentSample; }
  DeliveryRecorder& delivery() { return *recorder_; }

  // What was delivered and handed on since the last Take, and starts afresh.
  Recorded Take() {
    Recorded recorded;
    static_cast<Delivered&>(recorded) = recorder_->Take();
    return recorded;
  }

  // A block of ADbit bits whose corners make screen = raw x 2^(12 - ADbit).
  void SetAdcBits(ULONG adbit) {
    KV_CALIB_BLOCK& block = ext().CalibBlocks[0];
    block.ADbit = adbit;
    block.Cal_Left_X = block.Cal_Left_Y = 0;
    const ULONG right = adbit <= 12 ? (4096u >> (12 - adbit)) : (4096u << (adbit - 12));
    block.Cal_Right_X = block.Cal_Right_Y = right;
  }

  // The read completion: each byte parsed under the sample lock, a complete packet handed on.
  void Feed(const Bytes& bytes) {
    for (UCHAR byte : bytes) {
      KIRQL oldIrql;
      KeAcquireSpinLock(&ext().SampleLock, &oldIrql);
      const bool complete = KvParseByte(extension_.get(), &current(), byte);
      if (complete) HandOn();
      KeReleaseSpinLock(&ext().SampleLock, oldIrql);
      if (complete) CollectTouchEvents();
    }
  }

  // The touch events a program waiting on the control device learns, in order, since the last call.
  std::vector<ULONG> TakeTouchEvents() {
    CollectTouchEvents();
    return std::exchange(events_, {});
  }

  ControlDevice& control() { return control_; }

  // The device-information sequence against a port that answers at a fixed rate and asks nothing of
  // the controller: the sequence's port set-up alone, which discards what the port received.
  BOOLEAN RunDeviceInfo() {
    static const KV_PORT_OPS kFixedRatePort = {
        [](PVOID, const UCHAR*, ULONG) { return STATUS_SUCCESS; },
        [](PVOID) { return STATUS_SUCCESS; },
        [](PVOID, ULONG) {},
        [](PVOID, PUCHAR, PULONG bytesRead, ULONG) {
          *bytesRead = 0;
          return STATUS_TIMEOUT;
        },
        [](PVOID) -> BOOLEAN { return FALSE; },
        [](PVOID, PULONG fixed) -> BOOLEAN {
          *fixed = 1;
          return TRUE;
        },
    };
    ext().PortOps = &kFixedRatePort;
    const BOOLEAN detected = KvGetDeviceInfo(extension_.get());
    ext().PortOps = nullptr;
    CollectTouchEvents();
    return detected;
  }

  // Vega packets of contact 0.
  void Touch(ULONG x, ULONG y) { Feed(Packet6(0x70, x, y)); }
  void Lift(ULONG x, ULONG y) { Feed(Packet6(0x30, x, y)); }

 private:
  // Keeps one WaitTouchEvent pending: takes what the pending one received, then what a new wait finds
  // stored (a second event that found no wait pending), and leaves a new wait pending.
  void CollectTouchEvents() {
    if (wait_ && wait_->Done()) {
      EXPECT_EQ(wait_->Status().Status, STATUS_SUCCESS);
      events_.push_back(AsU32(wait_->Output()));
      wait_ = nullptr;
    }
    while (!wait_) {
      auto wait = control_.Send(18, {}, 4);
      if (!wait->Done()) {
        wait_ = wait;
      } else {
        ASSERT_EQ(wait->Status().Status, STATUS_SUCCESS);
        events_.push_back(AsU32(wait->Output()));
      }
    }
  }

  void HandOn() {
    if (ext().DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES) {
      LARGE_INTEGER now;
      KeQuerySystemTime(&now);
      ext().LastSampleTime = now.QuadPart;
      if (!current().Touching) return;
      KvProcessCurrentSample(extension_.get());
      KvArmSubDeviceFlush(extension_.get());
      return;
    }
    KvProcessCurrentSample(extension_.get());
  }

  std::unique_ptr<KV_DEVICE_EXTENSION> extension_;
  std::unique_ptr<DeliveryRecorder> recorder_;
  ControlDevice control_;
  kvplat::km::IoRequestPtr wait_;
  std::vector<ULONG> events_;
};

}  // namespace kvtest
