// Fixture of the EEPROM, firmware-calibration and detection tests: a device extension of a loaded
// driver (for its error-log entries) connected through the test port to a simulated controller.
#pragma once

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "iomanager.h"
#include "regstore.h"
#include "protocol_fixture.h"
#include "sim_port.h"
#include "sysroot.h"

namespace kvtest {

// The 4-point calibration of the checksum example: checksum 0xE2 (Nash 0x62) with margin 2.
inline KV_CALIB_BLOCK FourPointBlock() {
  // Zero-initialized, so every field not set below is 0, including the points past the fourth and
  // the reserved bytes. The image test relies on this when it expects bytes 28 to 124 to be zero.
  KV_CALIB_BLOCK block{};
  block.Valid = 1;
  block.ADbit = 12;
  block.Rotate = 1;
  // All ones, so the tests can see the save overwrite it: after KvSaveEeprom the block holds 0xE2,
  // or 0x62 for Nash.
  block.CheckSUM = 0xFFFFFFFF;
  block.CalibPoints = 4;
  block.CalibOffset = 2;
  block.RefScreenOrientation = 0;
  block.Cal_Left_X = 100;
  block.Cal_Right_X = 4000;
  block.Cal_Left_Y = 150;
  block.Cal_Right_Y = 3900;
  // Four raw corner points, stored in the X and Y arrays in this order.
  const LONG xs[4] = {100, 920, 910, 90};
  const LONG ys[4] = {150, 140, 870, 880};
  for (int i = 0; i < 4; ++i) {
    block.X[i] = xs[i];
    block.Y[i] = ys[i];
  }
  return block;
}

// A block of Points points, point i at (1000 + 10 i, 2000 + 10 i).
inline KV_CALIB_BLOCK GridBlock(LONG points) {
  // Starts from the four-point block, so ADbit, Rotate, CalibOffset and the two-point values stay
  // as they are. Only the count and the points change.
  KV_CALIB_BLOCK block = FourPointBlock();
  block.CalibPoints = points;
  // Points must fit in the block's X and Y arrays; the tests use at most 25. Example: with 9
  // points, point 8 is (1080, 2080).
  for (LONG i = 0; i < points; ++i) {
    block.X[i] = 1000 + 10 * i;
    block.Y[i] = 2000 + 10 * i;
  }
  return block;
}

// Maps a simulator family to the driver's family. A value outside the listed cases falls through
// the switch to KvFamilyOther.
inline KV_FAMILY DriverFamily(kvsim::Family family) {
  switch (family) {
    case kvsim::Family::Vega: return KvFamilyVega;
    case kvsim::Family::Lyra: return KvFamilyLyra;
    case kvsim::Family::Nash: return KvFamilyNash;
    case kvsim::Family::Atik: return KvFamilyAtik;
    case kvsim::Family::Ross: return KvFamilyRoss;
  }
  return KvFamilyOther;
}

// A fault for the next Count commands Command (Count < 0: until cleared).
inline kvsim::Fault FaultOn(kvsim::FaultKind kind, UCHAR command, int count) {
  kvsim::Fault fault;
  fault.kind = kind;
  fault.command = command;
  fault.count = count;
  return fault;
}

// The image of a block as the save writes it.
inline Bytes ImageOf(kvsim::Family family, KV_CALIB_BLOCK block, ULONG blockNumber = 0, ULONG calibOffset = 2) {
  KV_EEPROM_IMAGE image;
  // Uses the driver's own encoder, so tests can compare the controller's stored bytes with exactly
  // what the driver would write. The block is taken by value, so the caller's block is left as it
  // was.
  KvEncodeEepromImage(DriverFamily(family), &block, blockNumber, calibOffset, &image);
  return Bytes(image.Bytes, image.Bytes + KV_EEPROM_IMAGE_SIZE);
}

class EepromTest : public ProtocolTest {
 protected:
  // Loads a driver whose entry routine only returns success, so a driver object exists for the
  // extension's error-log entries.
  void SetUp() override {
    ProtocolTest::SetUp();
    ASSERT_EQ(kvplat::km::LoadDriver([](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, u"kvcomtch",
                                     &driver_),
              STATUS_SUCCESS);
    ext().DriverObject = driver_;
    ext().ComNumber = 3;
    ext().DbgLevel = 2;
    KeInitializeSpinLock(&ext().BlockLock);
  }
  void TearDown() override {
    // The port is destroyed first because it was built on the extension of this driver, which the
    // unload tears down.
    port_.reset();
    kvplat::km::UnloadDriver(driver_);
    ProtocolTest::TearDown();
  }

  SimPort& Connect(const kvsim::ControllerConfig& config) {
    // Kept so StoreImage can build an EEPROM for the same family later.
    config_ = config;
    ext().ModelCode = kvsim::FamilyModelCode(config.family);
    // ModelCode and FwCalibVariant come from the config, so the driver picks the code path that
    // matches the simulated controller. To reconnect, a test resets port_ and calls this again.
    ext().FwCalibVariant = config.fwCalibVariant ? 1 : 0;
    port_ = std::make_unique<SimPort>(ext(), config);
    return *port_;
  }
  SimPort& port() { return *port_; }

  template <typename Work>
  auto Run(Work work) {
    // Driver calls that exchange frames with the controller go through this helper, using the
    // fixture's virtual clock.
    return RunOnWorker(clock(), work);
  }

  // The controller's EEPROM of a sub-device holding the image (the rest erased).
  void StoreImage(const Bytes& image, int subDevice = 0) {
    // The controller is shared with the port, so every accessor here takes the port's lock first.
    auto lock = port_->lock();
    port_->controller().EepromOf(subDevice) = kvsim::Eeprom::WithImage(config_.family, image);
  }
  std::array<std::uint8_t, 256> Persistent(int subDevice = 0) {
    auto lock = port_->lock();
    // Returns a copy taken under the lock, so callers can inspect it after the lock is released.
    // The persistent copy changes only on commit: it stays erased when a save fails before
    // committing.
    return port_->controller().EepromOf(subDevice).persistent;
  }
  std::array<std::uint8_t, 256> Working(int subDevice = 0) {
    auto lock = port_->lock();
    // The working copy holds words as they are written, before any commit.
    return port_->controller().EepromOf(subDevice).working;
  }
  std::vector<Bytes> Frames() {
    auto lock = port_->lock();
    return port_->controller().Frames();
  }
  std::vector<UCHAR> Commands() {
    std::vector<UCHAR> commands;
    // The first byte of each logged frame is its command code.
    for (const Bytes& frame : Frames()) commands.push_back(frame[0]);
    return commands;
  }
  void ClearFrames() {
    auto lock = port_->lock();
    port_->controller().ClearLog();
  }
  void Inject(kvsim::Fault fault) {
    auto lock = port_->lock();
    port_->controller().InjectFault(std::move(fault));
  }

  static std::filesystem::path LogPath() {
    return kvplat::DriveC() / "Program Files" / "Korvanta Pellavon" / "kvDbgLogCOM.txt";
  }
  static std::string LogText() {
    // A missing log file reads as an empty string.
    std::ifstream file(LogPath(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static void ClearLog() {
    // Uses the error_code overload, so a missing file is not an error.
    std::error_code ignored;
    std::filesystem::remove(LogPath(), ignored);
  }
  static std::vector<std::uint32_t> ErrorLogCodes() {
    std::vector<std::uint32_t> codes;
    auto log = kvplat::SystemRegistry()->ErrorLog();
    // If the registry's error log cannot be read, the result is an empty list.
    if (log.ok())
      for (const auto& record : *log) codes.push_back(record.errorCode);
    return codes;
  }
  static void ClearErrorLog() { kvplat::SystemRegistry()->ClearErrorLog(); }

  PDRIVER_OBJECT driver_ = nullptr;
  kvsim::ControllerConfig config_;
  std::unique_ptr<SimPort> port_;
};

}  // namespace kvtest
