// The serial enumerator stand-in ("kvBusScan"): the physical device object of a touch controller found
// on a COM port. It carries the controller's instance path ("SERENUM\ZRT6000\...", an Atik's
// "USB\VID_2F7A&PID_0010\..."), from which the touch driver derives the family, its setup class ("Mouse"
// or "HIDClass", which decides the driver's output mode) and the values of its hardware key; it answers
// the Plug and Play and power requests as a bus driver does, answers IOCTL_SERENUM_GET_PORT_NAME and the
// package's two private baud-rate requests itself, and passes every other request to the port beneath.
//
// Each of the three answers can be switched off: the enumerator then does not know the request and
// passes it to the port, which fails it (the touch driver treats any failure as no answer, and it waits
// for these requests without a time-out, so a request that never completed would hang it).
//
// The values of the hardware key live in the registry, in the PDO's hardware key (the "Device Parameters"
// key of its device instance, which IoOpenDeviceRegistryKey opens): the PDO writes the ones it is created
// with there as REG_DWORD values, and HardwareKeyValue and SetHardwareKeyValue read and write that key,
// so the touch driver and the tests see the same values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "request_log.h"
#include "serialio.h"

namespace kvplat::serial {

class SerialPort;

inline constexpr const char16_t* kSetupClassMouse = u"Mouse";
inline constexpr const char16_t* kSetupClassHid = u"HIDClass";

struct ControllerPdoConfig {
  std::uint16_t modelNumber = 0;          // four digits, e.g. KV_MODEL_NUMBER_VEGA
  std::u16string instanceRest;            // after "SERENUM\ZRT<model>\"; empty: derived from the COM number
  std::u16string setupClass = kSetupClassMouse;
  std::u16string description = u"Serial touch controller";
  // Written into the hardware key as REG_DWORD values when the PDO is created, e.g. "TabletPC", "CalibOffset".
  std::map<std::u16string, std::uint32_t> hardwareValues;
  bool answerPortName = true;
  std::optional<std::uint32_t> baudRateFixed = 0u;  // answer of IOCTL_KVBUS_BAUD_RATE_FIXED; none: not known
  std::optional<std::uint32_t> baudRate;             // answer of IOCTL_KVBUS_BAUD_RATE; none: not known
};

// One request the enumerator received, and whether it answered it itself.
struct EnumRequest {
  UCHAR major = 0;
  UCHAR minor = 0;
  ULONG code = 0;
  bool answered = false;
  NTSTATUS status = STATUS_SUCCESS;
};

class ControllerPdo;

// The enumerator's driver object, shared by the PDOs it creates. Destroy the PDOs first.
class BusScanDriver {
 public:
  BusScanDriver();
  ~BusScanDriver();
  BusScanDriver(const BusScanDriver&) = delete;
  BusScanDriver& operator=(const BusScanDriver&) = delete;

  PDRIVER_OBJECT Object() const { return driver_; }

  // Creates the PDO of a controller on port, and writes config.hardwareValues into its hardware key (a
  // failure to write fails the creation). IRQL PASSIVE_LEVEL.
  NTSTATUS CreatePdo(SerialPort& port, ControllerPdoConfig config, std::unique_ptr<ControllerPdo>* pdo);

 private:
  PDRIVER_OBJECT driver_ = nullptr;
};

class ControllerPdo {
 public:
  ~ControllerPdo();
  ControllerPdo(const ControllerPdo&) = delete;
  ControllerPdo& operator=(const ControllerPdo&) = delete;

  PDEVICE_OBJECT Device() const { return device_; }
  SerialPort& Port() const { return port_; }
  // "SERENUM\ZRT6000\4&1B2C3D4&0&0003".
  std::u16string InstancePath() const;
  // "SERENUM\ZRT6000".
  std::u16string HardwareId() const;
  // The hardware id a controller of the model number is enumerated under: the serial enumerator's
  // "SERENUM\ZRT<model>" for the models it names, and for an Atik, which is known by its USB identity
  // only, the USB bridge's "USB\VID_<maker's id>&PID_<Atik's product>".
  static std::u16string HardwareIdOf(std::uint16_t modelNumber);

  // A REG_DWORD value of the hardware key (name in any case); none when the key has no such value or
  // it is of another type. IRQL PASSIVE_LEVEL.
  std::optional<std::uint32_t> HardwareKeyValue(const std::u16string& name) const;
  // Writes a REG_DWORD value into the hardware key. IRQL PASSIVE_LEVEL.
  NTSTATUS SetHardwareKeyValue(const std::u16string& name, std::uint32_t value);

  // Switch the answers at run time.
  void SetAnswerPortName(bool answer);
  void SetBaudRateFixed(std::optional<std::uint32_t> answer);
  void SetBaudRate(std::optional<std::uint32_t> answer);

  // The request log: off at creation; a test switches it on (the newest RequestLog::kMaxRecords).
  void SetRecording(bool on);
  std::vector<EnumRequest> Requests() const;
  void ClearRequests();

  static NTSTATUS DispatchEntry(PDEVICE_OBJECT device, PIRP irp);
  // The ControllerPdo of a device object this enumerator created, or nullptr.
  static ControllerPdo* FromDevice(PDEVICE_OBJECT device);

 private:
  friend class BusScanDriver;
  struct Extension;

  ControllerPdo(SerialPort& port, ControllerPdoConfig config);
  NTSTATUS Initialize(PDRIVER_OBJECT driver);
  NTSTATUS Dispatch(PIRP irp);
  NTSTATUS OnDeviceControl(PIRP irp, EnumRequest& record);
  NTSTATUS OnPnp(PIRP irp);
  NTSTATUS OnPower(PIRP irp);
  NTSTATUS PassDown(PIRP irp);

  SerialPort& port_;
  ControllerPdoConfig config_;
  PDEVICE_OBJECT device_ = nullptr;
  mutable std::mutex mutex_;
  RequestLog<EnumRequest> requests_;
};

}  // namespace kvplat::serial
