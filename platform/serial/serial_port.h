// The serial port stand-in: a driver of the kernel-mode layer with one device object per COM port
// (\Device\Serial<n-1>, linked as \DosDevices\COM<n>), the line behind it supplied by a backend.
//
// It serves what a driver above a serial port relies on:
//  - IRP_MJ_CREATE opens the port exclusively (a second open fails with STATUS_ACCESS_DENIED); the last
//    IRP_MJ_CLOSE closes the line; IRP_MJ_CLEANUP cancels the pending reads and writes;
//  - IRP_MJ_READ with the SERIAL_TIMEOUTS semantics (see serialio.h); a read completes inside IoCallDriver
//    when its bytes are already waiting, otherwise it pends, cancelable, and completes from a DPC;
//  - IRP_MJ_WRITE hands the bytes to the line and completes at once;
//  - the IOCTL_SERIAL_* requests of serialio.h, the two internal basic-settings requests among them.
// While a test records (SetRecording), each request is logged with its input and the status the dispatch
// routine returned, the newest RequestLog::kMaxRecords of them.
// Time (read time-outs) follows the platform clock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "clock.h"
#include "serial_backend.h"
#include "request_log.h"
#include "serialio.h"

namespace kvplat::serial {

// One request as the port received it.
struct SerialRequest {
  UCHAR major = 0;
  ULONG code = 0;              // device-control code (0 for other requests)
  std::vector<UCHAR> input;    // device-control input, or the bytes written
  ULONG length = 0;            // read or write length, or device-control output length
  NTSTATUS status = STATUS_SUCCESS;  // what the dispatch routine returned (STATUS_PENDING when it pended)
};

class SerialPort;

// The driver object shared by the ports it creates. Destroy the ports first.
class SerialDriver {
 public:
  SerialDriver();
  ~SerialDriver();
  SerialDriver(const SerialDriver&) = delete;
  SerialDriver& operator=(const SerialDriver&) = delete;

  PDRIVER_OBJECT Object() const { return driver_; }

  // Creates the port COM<comNumber> (comNumber >= 1) over backend. The name collides (and creation fails)
  // while another port of that number exists.
  NTSTATUS CreatePort(ULONG comNumber, std::unique_ptr<SerialBackend> backend, std::unique_ptr<SerialPort>* port);

 private:
  PDRIVER_OBJECT driver_ = nullptr;
};

class SerialPort {
 public:
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  PDEVICE_OBJECT Device() const { return device_; }
  ULONG ComNumber() const { return comNumber_; }
  std::u16string PortName() const;    // "COM3"
  std::u16string DeviceName() const;  // "\Device\Serial2"
  std::u16string LinkName() const;    // "\DosDevices\COM3"
  SerialBackend& Backend() { return *backend_; }

  // ---- State, for tests ----
  bool IsOpen() const;
  ULONG BaudRate() const;
  SERIAL_LINE_CONTROL LineControl() const;
  SERIAL_TIMEOUTS Timeouts() const;
  SERIAL_HANDFLOW HandFlow() const;
  ULONG WaitMask() const;
  ULONG FifoControl() const;
  bool Rts() const;
  bool Dtr() const;
  std::size_t BytesWaiting() const;
  std::size_t PendingReads() const;
  // The line is gone: the port was disconnected, or the line reported itself lost (a hang-up).
  bool LineGone() const;

  // ---- Request log (off at creation; a test switches it on) ----
  std::vector<SerialRequest> Requests() const;
  // The device-control codes received, in order (internal ones too).
  std::vector<ULONG> IoctlCodes() const;
  void ClearRequests();
  void SetRecording(bool on);

  // The dispatch routine of the port driver (every major function it serves).
  static NTSTATUS DispatchEntry(PDEVICE_OBJECT device, PIRP irp);

  // ---- Conditions, for tests ----
  // While set, writes stay pending (cancelable); clearing it sends and completes them.
  void SetWritesStall(bool stall);
  // The port is gone (unplugged): pending reads and writes fail with STATUS_DEVICE_NOT_CONNECTED, and so
  // does every later read, write and open. A line that reports itself lost has the same effect.
  void Disconnect();

 private:
  friend class SerialDriver;
  struct Extension;

  SerialPort(ULONG comNumber, std::unique_ptr<SerialBackend> backend);
  NTSTATUS Initialize(PDRIVER_OBJECT driver);

  // IRQL <= DISPATCH_LEVEL (reads come from completion routines too).
  NTSTATUS Dispatch(PIRP irp);
  NTSTATUS OnCreate(PIRP irp);
  NTSTATUS OnCleanup(PIRP irp);
  NTSTATUS OnClose(PIRP irp);
  NTSTATUS OnRead(PIRP irp);
  NTSTATUS OnWrite(PIRP irp);
  NTSTATUS OnDeviceControl(PIRP irp);
  NTSTATUS OnInternalDeviceControl(PIRP irp);
  NTSTATUS CompleteNow(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

  // From the backend, any thread, IRQL <= DISPATCH_LEVEL: keeps the bytes and queues serveDpc_.
  void OnReceived(std::span<const std::uint8_t> bytes);
  // From the backend's thread: the line is gone.
  void OnLineLost();
  void MarkGone();
  // With mutex_ held: serves waiting reads from the received bytes; finished ones go to done.
  void ServeReadsLocked(std::vector<PIRP>& done);
  void ArmHeadTimersLocked(PIRP head, bool bytesArrived);
  void CancelTimersLocked();
  // With mutex_ held: takes every pending request of the queue whose cancel routine can still be taken.
  void TakeAllLocked(std::deque<PIRP>& queue, NTSTATUS status, std::vector<PIRP>& done);
  static void CompleteAll(std::vector<PIRP>& done);
  void ApplyLineConfig();
  void ApplyModemLines();
  LineConfig CurrentLineConfigLocked() const;

  // IRQL: DISPATCH_LEVEL, called holding the cancel spin lock, which it releases first.
  static DRIVER_CANCEL CancelQueued;
  // IRQL: DISPATCH_LEVEL. Complete reads with what arrived, or with STATUS_TIMEOUT.
  static KDEFERRED_ROUTINE ServeDpc;
  static KDEFERRED_ROUTINE TotalTimeoutDpc;
  static KDEFERRED_ROUTINE IntervalTimeoutDpc;
  void OnTimeout(bool total);

  const ULONG comNumber_;
  std::unique_ptr<SerialBackend> backend_;
  PDEVICE_OBJECT device_ = nullptr;
  bool linkCreated_ = false;

  // guards everything below; never held while a request is completed or the backend is called
  mutable std::mutex mutex_;
  bool open_ = false;
  bool gone_ = false;
  bool stallWrites_ = false;
  ULONG baud_ = 9600;
  SERIAL_LINE_CONTROL line_{STOP_BIT_1, NO_PARITY, 8};
  SERIAL_TIMEOUTS timeouts_{};
  SERIAL_HANDFLOW handflow_{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 0, 0};
  ULONG rxFifo_ = 8;
  ULONG txFifo_ = 16;
  ULONG fifoControl_ = 0;
  ULONG waitMask_ = 0;
  bool rts_ = true;
  bool dtr_ = true;
  std::deque<std::uint8_t> rx_;
  std::deque<PIRP> reads_;
  std::deque<PIRP> writes_;
  RequestLog<SerialRequest> requests_;

  // The read at the head of the queue and its time-outs.
  PIRP timedRead_ = nullptr;
  Time100ns totalDeadline_ = 0;
  Time100ns intervalDeadline_ = 0;
  KTIMER totalTimer_{};
  KTIMER intervalTimer_{};
  KDPC totalDpc_{};
  KDPC intervalDpc_{};
  KDPC serveDpc_{};
};

}  // namespace kvplat::serial
