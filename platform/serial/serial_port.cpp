// The serial port stand-in: dispatch routines, the read queue with its time-outs, the port's settings.
#include "serial_port.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "failure.h"
#include "iomanager.h"
#include "system_buffer.h"

namespace kvplat::serial {
namespace {

// Once rx_ holds this many bytes, OnReceived drops the rest of each chunk. For example, a 100-byte
// chunk arriving when 4050 bytes are queued keeps only 46 of them.
constexpr std::size_t kReceiveQueueSize = 4096;  // bytes beyond it are lost, as on an overrun

// IOCTL_SERIAL_SET_BAUD_RATE accepts only these rates. Any other, such as 9601, fails with
// STATUS_INVALID_PARAMETER and leaves baud_ unchanged.
constexpr std::array<ULONG, 18> kBaudRates = {110,   300,   600,    1200,   2400,   4800,   9600,   14400,  19200,
                                              38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

// How a queued read ends. WaitAll waits for a full buffer with no timer. Immediate returns what is
// queued at once. FirstByteOrTimeout returns on the first byte or times out at the constant.
// General uses the total and interval timers.
enum class ReadMode { WaitAll, Immediate, FirstByteOrTimeout, General };

// The tests run in order. For example, {MAXULONG, MAXULONG, 500} is FirstByteOrTimeout, {MAXULONG,
// MAXULONG, 0} is Immediate, {0, 0, 0} is WaitAll, and {MAXULONG, 10, 0} falls through to General.
ReadMode ModeOf(const SERIAL_TIMEOUTS& t) {
  if (t.ReadIntervalTimeout == MAXULONG && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
    return ReadMode::Immediate;
  }
  if (t.ReadIntervalTimeout == MAXULONG && t.ReadTotalTimeoutMultiplier == MAXULONG) {
    return t.ReadTotalTimeoutConstant == 0 ? ReadMode::Immediate : ReadMode::FirstByteOrTimeout;
  }
  if (t.ReadIntervalTimeout == 0 && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
    return ReadMode::WaitAll;
  }
  return ReadMode::General;
}

// WaitAll and General finish here only when the buffer is full; otherwise a timer ends them.
// Immediate finishes even with zero bytes.
bool ReadFinished(ReadMode mode, ULONG_PTR got, ULONG length) {
  return got >= length || mode == ReadMode::Immediate || (mode == ReadMode::FirstByteOrTimeout && got > 0);
}

// With DO_BUFFERED_IO set on the device, read and write data sit in SystemBuffer. The MDL and then
// UserBuffer are tried in that order for requests built otherwise. The result is null when none is
// set.
PUCHAR IrpBuffer(PIRP irp) {
  if (irp->AssociatedIrp.SystemBuffer) return static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  if (irp->MdlAddress) return static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
  return static_cast<PUCHAR>(irp->UserBuffer);
}

// A negative due time is relative for KeSetTimer. The delay is raised to at least one unit, so a
// remainder of zero or less still arms a relative timer instead of naming absolute time zero.
void SetRelativeTimer(PKTIMER timer, PKDPC dpc, Time100ns delay) {
  LARGE_INTEGER due;
  due.QuadPart = -std::max<Time100ns>(delay, 1);
  KeSetTimer(timer, due, dpc);
}

// SET_LINE_CONTROL rejects values above SPACE_PARITY, so normally only NO_PARITY reaches the
// default.
LineParity ParityOf(UCHAR parity) {
  switch (parity) {
    case ODD_PARITY: return LineParity::Odd;
    case EVEN_PARITY: return LineParity::Even;
    case MARK_PARITY: return LineParity::Mark;
    case SPACE_PARITY: return LineParity::Space;
    default: return LineParity::None;
  }
}

// A serial port fails requests it does not know with STATUS_INVALID_PARAMETER. A serial request this
// stand-in does not implement is a gap in it, not a refusal of the device: it is reported as a failure.
NTSTATUS UnknownCode(ULONG code) {
  if (DEVICE_TYPE_FROM_CTL_CODE(code) != FILE_DEVICE_SERIAL_PORT) return STATUS_INVALID_PARAMETER;
  char message[96];
  std::snprintf(message, sizeof message, "serial port: request 0x%08X is not implemented", code);
  ReportFailure(message);
  return STATUS_NOT_IMPLEMENTED;
}

// Every major function the port serves goes to one entry, which finds the SerialPort through the
// device extension.
NTSTATUS SerialDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_FLUSH_BUFFERS,
                      IRP_MJ_DEVICE_CONTROL, IRP_MJ_INTERNAL_DEVICE_CONTROL}) {
    driver->MajorFunction[major] = &SerialPort::DispatchEntry;
  }
  return STATUS_SUCCESS;
}

}  // namespace

// The only field is the back pointer. DispatchEntry and CancelQueued read it, and the destructor
// nulls it.
struct SerialPort::Extension {
  SerialPort* port;
};

// ---- SerialDriver -------------------------------------------------------------------------------------------

SerialDriver::SerialDriver() {
  // If the load fails, driver_ stays null and CreatePort returns STATUS_UNSUCCESSFUL for every
  // port.
  NTSTATUS status = km::LoadDriver(&SerialDriverEntry, u"Serial", &driver_);
  if (!NT_SUCCESS(status)) driver_ = nullptr;
}

SerialDriver::~SerialDriver() {
  if (driver_) km::UnloadDriver(driver_);
}

// COM numbers start at 1, because DeviceName subtracts one. The port reaches the caller only when
// Initialize succeeds. Otherwise the unique_ptr destroys it, and the destructor removes whatever
// Initialize had created.
NTSTATUS SerialDriver::CreatePort(ULONG comNumber, std::unique_ptr<SerialBackend> backend,
                                  std::unique_ptr<SerialPort>* port) {
  if (!driver_) return STATUS_UNSUCCESSFUL;
  if (comNumber == 0 || !backend) return STATUS_INVALID_PARAMETER;
  std::unique_ptr<SerialPort> created(new SerialPort(comNumber, std::move(backend)));
  NTSTATUS status = created->Initialize(driver_);
  if (NT_SUCCESS(status)) *port = std::move(created);
  return status;
}

// ---- Creation and teardown --------------------------------------------------------------------------------

SerialPort::SerialPort(ULONG comNumber, std::unique_ptr<SerialBackend> backend)
    : comNumber_(comNumber), backend_(std::move(backend)) {
  // The DPCs carry this as their context, so the DPC routines reach the port directly. The
  // destructor dequeues and flushes them before the object goes.
  KeInitializeTimer(&totalTimer_);
  KeInitializeTimer(&intervalTimer_);
  KeInitializeDpc(&totalDpc_, &SerialPort::TotalTimeoutDpc, this);
  KeInitializeDpc(&intervalDpc_, &SerialPort::IntervalTimeoutDpc, this);
  KeInitializeDpc(&serveDpc_, &SerialPort::ServeDpc, this);
}

// Creates an exclusive device named \Device\Serial<n-1> and the \DosDevices\COM<n> link.
// linkCreated_ records that the link exists, so the destructor deletes only what was made.
NTSTATUS SerialPort::Initialize(PDRIVER_OBJECT driver) {
  std::u16string deviceName = DeviceName();
  std::u16string linkName = LinkName();
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, deviceName.c_str());
  NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), &name, FILE_DEVICE_SERIAL_PORT, 0, TRUE, &device_);
  if (!NT_SUCCESS(status)) {
    device_ = nullptr;
    return status;
  }
  // The back pointer is set before the link exists and before initialisation ends, because
  // DispatchEntry reads it for every request.
  static_cast<Extension*>(device_->DeviceExtension)->port = this;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, linkName.c_str());
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) return status;  // the destructor deletes the device
  linkCreated_ = true;
  // Buffered I/O puts read and write data in SystemBuffer, which IrpBuffer tries first.
  // DO_DEVICE_INITIALIZING is cleared last, so requests can reach the device only once it is set
  // up.
  device_->Flags |= DO_BUFFERED_IO;
  device_->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// Teardown marks the port closed and stops the timers under the lock. It then closes the backend
// outside the lock, after which the handlers are called no more. Next it empties the DPC queue,
// and only then completes the remaining reads and writes as cancelled.
SerialPort::~SerialPort() {
  bool wasOpen;
  {
    std::lock_guard lock(mutex_);
    wasOpen = open_;
    open_ = false;
    CancelTimersLocked();
  }
  if (wasOpen) backend_->Close();
  KeRemoveQueueDpc(&serveDpc_);
  KeRemoveQueueDpc(&totalDpc_);
  KeRemoveQueueDpc(&intervalDpc_);
  // KeRemoveQueueDpc does not stop a DPC already running. The flush waits for it before the queues
  // are emptied.
  KeFlushQueuedDpcs();
  std::vector<PIRP> done;
  {
    std::lock_guard lock(mutex_);
    TakeAllLocked(reads_, STATUS_CANCELLED, done);
    TakeAllLocked(writes_, STATUS_CANCELLED, done);
    // The timers are cancelled again, since a DPC that ran meanwhile may have armed them for a
    // read.
    CancelTimersLocked();
  }
  CompleteAll(done);
  if (linkCreated_) {
    std::u16string linkName = LinkName();
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, linkName.c_str());
    IoDeleteSymbolicLink(&link);
  }
  if (device_) {
    // The object outlives this port while handles to it are open: their requests fail from now on.
    static_cast<Extension*>(device_->DeviceExtension)->port = nullptr;
    IoDeleteDevice(device_);
  }
}

std::u16string SerialPort::PortName() const {
  std::string text = "COM" + std::to_string(comNumber_);
  return std::u16string(text.begin(), text.end());
}

// COM numbers count from one and device numbers from zero. For example, COM3 is \Device\Serial2,
// linked as \DosDevices\COM3.
std::u16string SerialPort::DeviceName() const {
  std::string text = "\\Device\\Serial" + std::to_string(comNumber_ - 1);
  return std::u16string(text.begin(), text.end());
}

std::u16string SerialPort::LinkName() const { return u"\\DosDevices\\" + PortName(); }

// ---- State ------------------------------------------------------------------------------------------------

bool SerialPort::IsOpen() const { std::lock_guard lock(mutex_); return open_; }
bool SerialPort::LineGone() const { std::lock_guard lock(mutex_); return gone_; }
ULONG SerialPort::BaudRate() const { std::lock_guard lock(mutex_); return baud_; }
SERIAL_LINE_CONTROL SerialPort::LineControl() const { std::lock_guard lock(mutex_); return line_; }
SERIAL_TIMEOUTS SerialPort::Timeouts() const { std::lock_guard lock(mutex_); return timeouts_; }
SERIAL_HANDFLOW SerialPort::HandFlow() const { std::lock_guard lock(mutex_); return handflow_; }
ULONG SerialPort::WaitMask() const { std::lock_guard lock(mutex_); return waitMask_; }
ULONG SerialPort::FifoControl() const { std::lock_guard lock(mutex_); return fifoControl_; }
bool SerialPort::Rts() const { std::lock_guard lock(mutex_); return rts_; }
bool SerialPort::Dtr() const { std::lock_guard lock(mutex_); return dtr_; }
std::size_t SerialPort::BytesWaiting() const { std::lock_guard lock(mutex_); return rx_.size(); }
std::size_t SerialPort::PendingReads() const { std::lock_guard lock(mutex_); return reads_.size(); }

std::vector<SerialRequest> SerialPort::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_.Records();
}

// Only the device-control codes of recorded requests are returned, in arrival order. Opens,
// closes, reads and writes in the log are skipped.
std::vector<ULONG> SerialPort::IoctlCodes() const {
  std::lock_guard lock(mutex_);
  std::vector<ULONG> codes;
  for (const auto& r : requests_.View()) {
    if (r.major == IRP_MJ_DEVICE_CONTROL || r.major == IRP_MJ_INTERNAL_DEVICE_CONTROL) codes.push_back(r.code);
  }
  return codes;
}

void SerialPort::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.Clear();
}

void SerialPort::SetRecording(bool on) {
  std::lock_guard lock(mutex_);
  requests_.SetRecording(on);
}

// Stalling queues later writes instead of sending them. Unstalling takes the queued writes under
// the lock. Each is then sent to the backend in queue order and completed with its full length,
// both outside mutex_.
void SerialPort::SetWritesStall(bool stall) {
  std::vector<PIRP> released;
  {
    std::lock_guard lock(mutex_);
    stallWrites_ = stall;
    if (!stall) TakeAllLocked(writes_, STATUS_SUCCESS, released);
  }
  for (PIRP irp : released) {
    ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
    backend_->Write(std::span<const std::uint8_t>(IrpBuffer(irp), length));
    irp->IoStatus.Information = length;
  }
  CompleteAll(released);
}

// Simulates an unplug from the test side: pending requests fail and the backend is closed. open_
// stays set, so a later IRP_MJ_CLOSE closes the backend once more, which the backend contract
// allows.
void SerialPort::Disconnect() {
  MarkGone();
  backend_->Close();
}

// The backend's lost handler calls this. It does not close the backend, because the port still
// closes the line at IRP_MJ_CLOSE.
void SerialPort::OnLineLost() {
  DbgPrint("Serial: COM%u: the line is gone\n", comNumber_);
  MarkGone();
}

// Once gone_ is set, opens, reads and writes fail with STATUS_DEVICE_NOT_CONNECTED, and OnReceived
// ignores arriving bytes. The IRPs are completed only after the lock is released.
void SerialPort::MarkGone() {
  std::vector<PIRP> done;
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
    rx_.clear();
    TakeAllLocked(reads_, STATUS_DEVICE_NOT_CONNECTED, done);
    TakeAllLocked(writes_, STATUS_DEVICE_NOT_CONNECTED, done);
    CancelTimersLocked();
  }
  CompleteAll(done);
}

// ---- Dispatch ---------------------------------------------------------------------------------------------

NTSTATUS SerialPort::DispatchEntry(PDEVICE_OBJECT device, PIRP irp) {
  // A null port means the SerialPort was destroyed while a handle stayed open. The request is
  // completed here with STATUS_DELETE_PENDING.
  SerialPort* port = static_cast<Extension*>(device->DeviceExtension)->port;
  if (!port) {
    irp->IoStatus.Status = STATUS_DELETE_PENDING;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_DELETE_PENDING;
  }
  return port->Dispatch(irp);
}

namespace {

// The log record of a request, before it is dispatched.
SerialRequest Describe(PIRP irp) {
  // The record is built before dispatch, because the handler may complete the IRP. A read records
  // only its length, since its data exists only after completion.
  auto* stack = IoGetCurrentIrpStackLocation(irp);
  SerialRequest record;
  record.major = stack->MajorFunction;
  switch (stack->MajorFunction) {
    case IRP_MJ_READ:
      record.length = stack->Parameters.Read.Length;
      break;
    case IRP_MJ_WRITE: {
      record.length = stack->Parameters.Write.Length;
      PUCHAR data = IrpBuffer(irp);
      if (data) record.input.assign(data, data + record.length);
      break;
    }
    case IRP_MJ_DEVICE_CONTROL:
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
      const auto& p = stack->Parameters.DeviceIoControl;
      record.code = p.IoControlCode;
      record.length = p.OutputBufferLength;
      // The control input is taken from SystemBuffer only. A request without one records no input.
      auto* in = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
      if (in) record.input.assign(in, in + p.InputBufferLength);
      break;
    }
    default:
      break;
  }
  return record;
}

}  // namespace

// The recording flag is read once under the lock, and the record is built before the handler runs.
// The log keeps the status the handler returned, which is STATUS_PENDING for a queued read or a
// stalled write, not the final status.
NTSTATUS SerialPort::Dispatch(PIRP irp) {
  auto* stack = IoGetCurrentIrpStackLocation(irp);
  bool recording;
  {
    std::lock_guard lock(mutex_);
    recording = requests_.Recording();
  }
  SerialRequest record;
  if (recording) record = Describe(irp);

  NTSTATUS status;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: status = OnCreate(irp); break;
    case IRP_MJ_CLEANUP: status = OnCleanup(irp); break;
    case IRP_MJ_CLOSE: status = OnClose(irp); break;
    case IRP_MJ_READ: status = OnRead(irp); break;
    case IRP_MJ_WRITE: status = OnWrite(irp); break;
    case IRP_MJ_DEVICE_CONTROL: status = OnDeviceControl(irp); break;
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: status = OnInternalDeviceControl(irp); break;
    case IRP_MJ_FLUSH_BUFFERS: status = CompleteNow(irp, STATUS_SUCCESS); break;
    default: status = CompleteNow(irp, STATUS_INVALID_DEVICE_REQUEST); break;
  }

  if (!recording) return status;
  record.status = status;
  std::lock_guard lock(mutex_);
  requests_.Add(std::move(record));
  return status;
}

// Returns the status so that a handler can complete and return in one statement. The IRP must not
// be touched after this.
NTSTATUS SerialPort::CompleteNow(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// open_ is set under the lock before the backend opens, so a second open arriving meanwhile gets
// STATUS_ACCESS_DENIED. It is cleared again if the backend fails. The settings kept while closed
// reach the backend only after a successful open.
NTSTATUS SerialPort::OnCreate(PIRP irp) {
  {
    std::lock_guard lock(mutex_);
    if (gone_) return CompleteNow(irp, STATUS_DEVICE_NOT_CONNECTED);
    if (open_) return CompleteNow(irp, STATUS_ACCESS_DENIED);
    open_ = true;
    rx_.clear();
  }
  std::string error;
  LineHandlers handlers;
  // The handlers capture this. Every path that destroys or closes the port closes the backend
  // first, and after that the backend calls them no more.
  handlers.received = [this](std::span<const std::uint8_t> bytes) { OnReceived(bytes); };
  handlers.lost = [this] { OnLineLost(); };
  if (!backend_->Open(std::move(handlers), &error)) {
    DbgPrint("Serial: COM%u cannot be opened: %s\n", comNumber_, error.c_str());
    std::lock_guard lock(mutex_);
    open_ = false;
    return CompleteNow(irp, STATUS_NO_SUCH_DEVICE);
  }
  ApplyLineConfig();
  ApplyModemLines();
  return CompleteNow(irp, STATUS_SUCCESS);
}

// Cleanup cancels the queued reads and writes but keeps the line open and the received bytes. The
// close that follows closes the line.
NTSTATUS SerialPort::OnCleanup(PIRP irp) {
  std::vector<PIRP> done;
  {
    std::lock_guard lock(mutex_);
    TakeAllLocked(reads_, STATUS_CANCELLED, done);
    TakeAllLocked(writes_, STATUS_CANCELLED, done);
  }
  CompleteAll(done);
  return CompleteNow(irp, STATUS_SUCCESS);
}

// closeLine comes from open_, so the backend is closed only if the port was open. Received bytes
// are dropped, so the next open starts empty.
NTSTATUS SerialPort::OnClose(PIRP irp) {
  std::vector<PIRP> done;
  bool closeLine;
  {
    std::lock_guard lock(mutex_);
    closeLine = open_;
    open_ = false;
    rx_.clear();
    TakeAllLocked(reads_, STATUS_CANCELLED, done);
    TakeAllLocked(writes_, STATUS_CANCELLED, done);
  }
  CompleteAll(done);
  if (closeLine) backend_->Close();
  return CompleteNow(irp, STATUS_SUCCESS);
}

// A read takes bytes straight from rx_ only when no read is queued ahead of it, which keeps reads
// in order. If it must wait, what it got stays in IoStatus.Information, and ServeReadsLocked fills
// on from there.
NTSTATUS SerialPort::OnRead(PIRP irp) {
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  std::vector<PIRP> done;
  {
    std::unique_lock lock(mutex_);
    if (gone_) {
      lock.unlock();
      return CompleteNow(irp, STATUS_DEVICE_NOT_CONNECTED);
    }
    irp->IoStatus.Information = 0;
    // A zero-length read needs no buffer. With no read queued ahead, it finishes at once, since
    // got >= length holds with 0.
    PUCHAR buffer = length ? IrpBuffer(irp) : nullptr;
    if (length && !buffer) {
      lock.unlock();
      return CompleteNow(irp, STATUS_INVALID_PARAMETER);
    }
    bool arrived = false;
    if (reads_.empty()) {
      ULONG_PTR got = 0;
      while (got < length && !rx_.empty()) {
        buffer[got++] = rx_.front();
        rx_.pop_front();
        arrived = true;
      }
      if (ReadFinished(ModeOf(timeouts_), got, length)) {
        lock.unlock();
        return CompleteNow(irp, STATUS_SUCCESS, got);
      }
      irp->IoStatus.Information = got;
    }
    // The IRP is queued before its cancel routine is set. If it was cancelled before that, whoever
    // clears the routine first owns it. Here the read is taken back and completed as cancelled.
    // Otherwise CancelQueued, blocked on mutex_, finds it in reads_.
    IoMarkIrpPending(irp);
    reads_.push_back(irp);
    IoSetCancelRoutine(irp, &SerialPort::CancelQueued);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
      reads_.pop_back();
      irp->IoStatus.Status = STATUS_CANCELLED;
      done.push_back(irp);
    } else if (reads_.front() == irp) {
      ArmHeadTimersLocked(irp, arrived);
    }
  }
  CompleteAll(done);
  return STATUS_PENDING;
}

// Writes are normally sent to the backend synchronously and completed with their full length,
// outside the lock. Only while stallWrites_ is set are they queued, to be released by
// SetWritesStall, purged or cancelled.
NTSTATUS SerialPort::OnWrite(PIRP irp) {
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  PUCHAR data = length ? IrpBuffer(irp) : nullptr;
  {
    std::unique_lock lock(mutex_);
    if (gone_) {
      lock.unlock();
      return CompleteNow(irp, STATUS_DEVICE_NOT_CONNECTED);
    }
    if (length == 0) {
      lock.unlock();
      return CompleteNow(irp, STATUS_SUCCESS);
    }
    if (!data) {
      lock.unlock();
      return CompleteNow(irp, STATUS_INVALID_PARAMETER);
    }
    if (stallWrites_) {
      IoMarkIrpPending(irp);
      writes_.push_back(irp);
      IoSetCancelRoutine(irp, &SerialPort::CancelQueued);
      // This is the same race with cancellation as in OnRead. Here the cancelled write is
      // completed at once, after the lock is dropped.
      if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        writes_.pop_back();
        lock.unlock();
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      }
      return STATUS_PENDING;
    }
  }
  backend_->Write(std::span<const std::uint8_t>(data, length));
  return CompleteNow(irp, STATUS_SUCCESS, length);
}

// Settings change under the lock, while flags note what the backend must be told. The backend
// calls, and the completion of purged IRPs, happen after the lock is released. Information starts
// at zero and is passed on only with a success status.
NTSTATUS SerialPort::OnDeviceControl(PIRP irp) {
  const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  irp->IoStatus.Information = 0;
  NTSTATUS status = STATUS_SUCCESS;
  bool lineChanged = false;
  bool modemChanged = false;
  bool purgeBackend = false;
  std::vector<PIRP> done;
  {
    std::lock_guard lock(mutex_);
    switch (code) {
      case IOCTL_SERIAL_SET_BAUD_RATE: {
        SERIAL_BAUD_RATE rate;
        if (!ReadInput(irp, &rate)) { status = STATUS_BUFFER_TOO_SMALL; break; }
        if (std::find(kBaudRates.begin(), kBaudRates.end(), rate.BaudRate) == kBaudRates.end()) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        baud_ = rate.BaudRate;
        lineChanged = true;
        break;
      }
      case IOCTL_SERIAL_GET_BAUD_RATE:
        if (!WriteOutput(irp, SERIAL_BAUD_RATE{baud_})) status = STATUS_BUFFER_TOO_SMALL;
        break;
      case IOCTL_SERIAL_SET_LINE_CONTROL: {
        SERIAL_LINE_CONTROL line;
        if (!ReadInput(irp, &line)) { status = STATUS_BUFFER_TOO_SMALL; break; }
        // STOP_BITS_1_5 passes this check and reaches the backend as 2 stop bits.
        if (line.WordLength < 5 || line.WordLength > 8 || line.Parity > SPACE_PARITY || line.StopBits > STOP_BITS_2) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        line_ = line;
        lineChanged = true;
        break;
      }
      case IOCTL_SERIAL_GET_LINE_CONTROL:
        if (!WriteOutput(irp, line_)) status = STATUS_BUFFER_TOO_SMALL;
        break;
      case IOCTL_SERIAL_SET_TIMEOUTS: {
        SERIAL_TIMEOUTS t;
        if (!ReadInput(irp, &t)) { status = STATUS_BUFFER_TOO_SMALL; break; }
        // All three read time-outs at MAXULONG is the one combination refused. Every other is
        // kept, and ModeOf sorts it at each read.
        if (t.ReadIntervalTimeout == MAXULONG && t.ReadTotalTimeoutMultiplier == MAXULONG &&
            t.ReadTotalTimeoutConstant == MAXULONG) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        timeouts_ = t;
        break;
      }
      case IOCTL_SERIAL_GET_TIMEOUTS:
        if (!WriteOutput(irp, timeouts_)) status = STATUS_BUFFER_TOO_SMALL;
        break;
      case IOCTL_SERIAL_SET_HANDFLOW: {
        SERIAL_HANDFLOW h;
        if (!ReadInput(irp, &h)) { status = STATUS_BUFFER_TOO_SMALL; break; }
        if (h.XonLimit < 0 || h.XoffLimit < 0) { status = STATUS_INVALID_PARAMETER; break; }
        handflow_ = h;
        // Any DTR control mode bit turns DTR on, and any RTS mode bit turns RTS on, handshake
        // modes included.
        dtr_ = (h.ControlHandShake & SERIAL_DTR_MASK) != 0;
        rts_ = (h.FlowReplace & SERIAL_RTS_MASK) != 0;
        modemChanged = true;
        break;
      }
      case IOCTL_SERIAL_GET_HANDFLOW:
        if (!WriteOutput(irp, handflow_)) status = STATUS_BUFFER_TOO_SMALL;
        break;
      case IOCTL_SERIAL_SET_WAIT_MASK:
        if (!ReadInput(irp, &waitMask_)) status = STATUS_BUFFER_TOO_SMALL;
        break;
      case IOCTL_SERIAL_GET_WAIT_MASK:
        if (!WriteOutput(irp, waitMask_)) status = STATUS_BUFFER_TOO_SMALL;
        break;
      case IOCTL_SERIAL_SET_FIFO_CONTROL:
        if (!ReadInput(irp, &fifoControl_)) status = STATUS_BUFFER_TOO_SMALL;
        break;
      // The size is accepted and ignored; kReceiveQueueSize stays the bound.
      case IOCTL_SERIAL_SET_QUEUE_SIZE:
        break;
      case IOCTL_SERIAL_PURGE: {
        ULONG mask;
        if (!ReadInput(irp, &mask)) { status = STATUS_BUFFER_TOO_SMALL; break; }
        constexpr ULONG kAll = SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXABORT | SERIAL_PURGE_TXCLEAR | SERIAL_PURGE_RXCLEAR;
        // A mask of zero, or one with bits outside the four purge flags, is refused. RXABORT and
        // TXABORT cancel the queued reads and writes. RXCLEAR empties rx_ and, when the line is
        // open, later asks the backend to drop its own undelivered bytes.
        if (mask == 0 || (mask & ~kAll) != 0) { status = STATUS_INVALID_PARAMETER; break; }
        if (mask & SERIAL_PURGE_RXABORT) TakeAllLocked(reads_, STATUS_CANCELLED, done);
        if (mask & SERIAL_PURGE_TXABORT) TakeAllLocked(writes_, STATUS_CANCELLED, done);
        if (mask & SERIAL_PURGE_RXCLEAR) {
          rx_.clear();
          purgeBackend = open_;
        }
        break;
      }
      case IOCTL_SERIAL_SET_RTS:
      case IOCTL_SERIAL_CLR_RTS:
        // RTS or DTR cannot be set directly while that line is under handshake control.
        if ((handflow_.FlowReplace & SERIAL_RTS_MASK) == SERIAL_RTS_HANDSHAKE) { status = STATUS_INVALID_PARAMETER; break; }
        rts_ = code == IOCTL_SERIAL_SET_RTS;
        modemChanged = true;
        break;
      case IOCTL_SERIAL_SET_DTR:
      case IOCTL_SERIAL_CLR_DTR:
        if ((handflow_.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE) { status = STATUS_INVALID_PARAMETER; break; }
        dtr_ = code == IOCTL_SERIAL_SET_DTR;
        modemChanged = true;
        break;
      case IOCTL_SERIAL_GET_DTRRTS: {
        ULONG lines = (dtr_ ? SERIAL_DTR_STATE : 0) | (rts_ ? SERIAL_RTS_STATE : 0);
        if (!WriteOutput(irp, lines)) status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      // Only the input queue count is reported; every other field of SERIAL_STATUS stays zero.
      case IOCTL_SERIAL_GET_COMMSTATUS: {
        SERIAL_STATUS s{};
        s.AmountInInQueue = static_cast<ULONG>(rx_.size());
        if (!WriteOutput(irp, s)) status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      default:
        status = UnknownCode(code);
        break;
    }
  }
  CompleteAll(done);
  // The backend purge runs outside the lock. rx_ is cleared once more afterwards, because bytes
  // delivered between the first clear and the purge would otherwise remain.
  if (purgeBackend) {
    backend_->PurgeReceive();
    std::lock_guard lock(mutex_);
    rx_.clear();
  }
  // If the port is closed or gone, both calls do nothing, and OnCreate applies the kept settings
  // on the next open.
  if (lineChanged) ApplyLineConfig();
  if (modemChanged) ApplyModemLines();
  return CompleteNow(irp, status, NT_SUCCESS(status) ? irp->IoStatus.Information : 0);
}

// BASIC_SETTINGS hands back the current time-outs, handflow and FIFO sizes. It then switches to
// all-zero time-outs, which ModeOf treats as WaitAll, with DTR and RTS held on. RESTORE_SETTINGS
// puts a saved set back and derives DTR and RTS from its handflow, as SET_HANDFLOW does.
NTSTATUS SerialPort::OnInternalDeviceControl(PIRP irp) {
  const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  irp->IoStatus.Information = 0;
  NTSTATUS status = STATUS_SUCCESS;
  {
    std::lock_guard lock(mutex_);
    switch (code) {
      case IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS: {
        SERIAL_BASIC_SETTINGS previous{timeouts_, handflow_, rxFifo_, txFifo_};
        if (!WriteOutput(irp, previous)) { status = STATUS_BUFFER_TOO_SMALL; break; }
        timeouts_ = SERIAL_TIMEOUTS{};
        handflow_ = SERIAL_HANDFLOW{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 0, 0};
        dtr_ = true;
        rts_ = true;
        break;
      }
      case IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS: {
        SERIAL_BASIC_SETTINGS settings;
        if (!ReadInput(irp, &settings)) { status = STATUS_BUFFER_TOO_SMALL; break; }
        timeouts_ = settings.Timeouts;
        handflow_ = settings.HandFlow;
        rxFifo_ = settings.RxFifo;
        txFifo_ = settings.TxFifo;
        dtr_ = (handflow_.ControlHandShake & SERIAL_DTR_MASK) != 0;
        rts_ = (handflow_.FlowReplace & SERIAL_RTS_MASK) != 0;
        break;
      }
      default:
        status = UnknownCode(code);
        break;
    }
  }
  // The modem lines are reapplied after either request, even when they did not change.
  if (NT_SUCCESS(status)) ApplyModemLines();
  return CompleteNow(irp, status, NT_SUCCESS(status) ? irp->IoStatus.Information : 0);
}

// ---- Line and modem lines ------------------------------------------------------------------------------------

LineConfig SerialPort::CurrentLineConfigLocked() const {
  LineConfig config;
  config.baud = baud_;
  config.dataBits = line_.WordLength;
  config.parity = ParityOf(line_.Parity);
  config.stopBits = line_.StopBits == STOP_BIT_1 ? 1 : 2;
  return config;
}

// The config is copied under the lock and applied outside it, so the backend is never called with
// mutex_ held.
void SerialPort::ApplyLineConfig() {
  LineConfig config;
  {
    std::lock_guard lock(mutex_);
    if (!open_ || gone_) return;
    config = CurrentLineConfigLocked();
  }
  backend_->Configure(config);
}

void SerialPort::ApplyModemLines() {
  bool rts, dtr;
  {
    std::lock_guard lock(mutex_);
    if (!open_ || gone_) return;
    rts = rts_;
    dtr = dtr_;
  }
  backend_->SetRts(rts);
  backend_->SetDtr(dtr);
}

// ---- Receiving and the read queue ------------------------------------------------------------------------------

void SerialPort::OnReceived(std::span<const std::uint8_t> bytes) {
  // Runs on the backend's thread. Bytes are queued even with no read pending, but serving the
  // reads is left to serveDpc_, so no IRP is completed from inside the backend's callback. Bytes
  // arriving while the port is closed or gone are discarded.
  std::lock_guard lock(mutex_);
  if (!open_ || gone_) return;
  for (std::uint8_t b : bytes) {
    if (rx_.size() >= kReceiveQueueSize) break;
    rx_.push_back(b);
  }
  // KeInsertQueueDpc does nothing while the DPC is already queued, so one DPC run can serve a
  // burst of chunks.
  if (!reads_.empty()) KeInsertQueueDpc(&serveDpc_, nullptr, nullptr);
}

// Reads are filled strictly from the head. An unfinished read keeps the later bytes waiting for
// it, arms its timers and stops the loop. A finished read leaves the queue only if its cancel
// routine can still be cleared. The IRPs gathered in done are completed by the caller after
// unlocking.
void SerialPort::ServeReadsLocked(std::vector<PIRP>& done) {
  const ReadMode mode = ModeOf(timeouts_);
  while (!reads_.empty()) {
    PIRP irp = reads_.front();
    // Being cancelled: its cancel routine takes it off the queue.
    if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_SEQ_CST) == nullptr) break;
    ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    PUCHAR buffer = IrpBuffer(irp);
    // Filling resumes after the bytes already placed by OnRead or an earlier pass. For example, a
    // 10-byte read that got 4 takes up to 6 now.
    ULONG_PTR got = irp->IoStatus.Information;
    bool arrived = false;
    while (got < length && !rx_.empty()) {
      buffer[got++] = rx_.front();
      rx_.pop_front();
      arrived = true;
    }
    irp->IoStatus.Information = got;
    if (!ReadFinished(mode, got, length)) {
      ArmHeadTimersLocked(irp, arrived);
      break;
    }
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) break;
    reads_.pop_front();
    // The timers belonged to the read just finished. The next head gets its own if the loop finds
    // it unfinished.
    CancelTimersLocked();
    irp->IoStatus.Status = STATUS_SUCCESS;
    done.push_back(irp);
  }
}

// The total timer is armed once per read, when the read becomes timedRead_, and later bytes do not
// restart it. In General mode the interval timer is rearmed at each arrival. Example: multiplier
// 10, constant 100 and a 20-byte read give a total of 10*20+100 = 300 ms. With an interval of 50,
// bytes at 0 and 30 ms move the interval deadline to 80 ms.
void SerialPort::ArmHeadTimersLocked(PIRP head, bool bytesArrived) {
  const SERIAL_TIMEOUTS& t = timeouts_;
  const ReadMode mode = ModeOf(t);
  const Time100ns now = MonotonicNow();
  if (timedRead_ != head) {
    CancelTimersLocked();
    timedRead_ = head;
    ULONGLONG totalMs = 0;
    if (mode == ReadMode::FirstByteOrTimeout) {
      totalMs = t.ReadTotalTimeoutConstant;
    } else if (mode == ReadMode::General) {
      ULONG length = IoGetCurrentIrpStackLocation(head)->Parameters.Read.Length;
      totalMs = ULONGLONG{t.ReadTotalTimeoutMultiplier} * length + t.ReadTotalTimeoutConstant;
    }
    // A total of zero arms no total timer. Such a read ends only by filling its buffer or, in
    // General mode, at an interval expiry.
    if (totalMs) {
      // The deadline is kept so that OnTimeout can tell a current expiry from a stale one.
      totalDeadline_ = now + static_cast<Time100ns>(totalMs) * kTicksPerMs;
      SetRelativeTimer(&totalTimer_, &totalDpc_, totalDeadline_ - now);
    }
  }
  if (bytesArrived && mode == ReadMode::General && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXULONG) {
    intervalDeadline_ = now + static_cast<Time100ns>(t.ReadIntervalTimeout) * kTicksPerMs;
    SetRelativeTimer(&intervalTimer_, &intervalDpc_, intervalDeadline_ - now);
  }
}

// Zero deadlines make a timer DPC that is already queued return without effect. Clearing
// timedRead_ makes the next ArmHeadTimersLocked start a fresh total time-out.
void SerialPort::CancelTimersLocked() {
  KeCancelTimer(&totalTimer_);
  KeCancelTimer(&intervalTimer_);
  timedRead_ = nullptr;
  totalDeadline_ = 0;
  intervalDeadline_ = 0;
}

// Removes each IRP whose cancel routine can still be cleared, and gives it status. An IRP whose
// routine is already gone stays in the queue for CancelQueued, which waits on mutex_. Writes get
// Information zero. Reads keep the count of bytes already copied into them.
void SerialPort::TakeAllLocked(std::deque<PIRP>& queue, NTSTATUS status, std::vector<PIRP>& done) {
  for (auto it = queue.begin(); it != queue.end();) {
    PIRP irp = *it;
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) {  // its cancel routine runs and takes it
      ++it;
      continue;
    }
    if (irp == timedRead_) CancelTimersLocked();
    it = queue.erase(it);
    irp->IoStatus.Status = status;
    if (&queue == &writes_) irp->IoStatus.Information = 0;
    done.push_back(irp);
  }
}

// IoCompleteRequest runs completion routines, which may send new requests to this port. Callers
// therefore gather IRPs under mutex_ and complete them here after releasing it.
void SerialPort::CompleteAll(std::vector<PIRP>& done) {
  for (PIRP irp : done) IoCompleteRequest(irp, IO_NO_INCREMENT);
  done.clear();
}

// The cancel spin lock is released at once and mutex_ taken instead. Both queues are searched,
// since reads and writes share this routine. Removing a head read stops its timers, and
// ServeReadsLocked then lets the next read take the waiting bytes and arm its own timers.
void SerialPort::CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  SerialPort* port = static_cast<Extension*>(device->DeviceExtension)->port;
  std::vector<PIRP> done;
  {
    std::lock_guard lock(port->mutex_);
    for (auto* queue : {&port->reads_, &port->writes_}) {
      auto it = std::find(queue->begin(), queue->end(), irp);
      if (it == queue->end()) continue;
      if (irp == port->timedRead_) port->CancelTimersLocked();
      queue->erase(it);
      if (queue == &port->writes_) irp->IoStatus.Information = 0;
    }
    irp->IoStatus.Status = STATUS_CANCELLED;
    port->ServeReadsLocked(done);
  }
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  CompleteAll(done);
}

void SerialPort::ServeDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* port = static_cast<SerialPort*>(context);
  std::vector<PIRP> done;
  {
    std::lock_guard lock(port->mutex_);
    port->ServeReadsLocked(done);
  }
  CompleteAll(done);
}

void SerialPort::TotalTimeoutDpc(PKDPC, PVOID context, PVOID, PVOID) {
  static_cast<SerialPort*>(context)->OnTimeout(true);
}

void SerialPort::IntervalTimeoutDpc(PKDPC, PVOID context, PVOID, PVOID) {
  static_cast<SerialPort*>(context)->OnTimeout(false);
}

// A timer DPC may fire for a read that has since finished, or after a rearm. It acts only while
// the head is still timedRead_ and the matching deadline has passed. Serving first lets bytes that
// arrived in time finish the read normally. If it is still the head, it ends with STATUS_TIMEOUT
// and the bytes it got, and the next read is served.
void SerialPort::OnTimeout(bool total) {
  std::vector<PIRP> done;
  {
    std::lock_guard lock(mutex_);
    if (reads_.empty() || reads_.front() != timedRead_) return;
    Time100ns deadline = total ? totalDeadline_ : intervalDeadline_;
    if (deadline == 0 || MonotonicNow() < deadline) return;  // a stale expiry of an earlier arming
    PIRP irp = reads_.front();
    // Bytes that arrived just before the deadline still count.
    ServeReadsLocked(done);
    // If the cancel routine is already cleared, CancelQueued owns the IRP and completes it as
    // cancelled instead.
    if (!reads_.empty() && reads_.front() == irp && IoSetCancelRoutine(irp, nullptr) != nullptr) {
      reads_.pop_front();
      CancelTimersLocked();
      irp->IoStatus.Status = STATUS_TIMEOUT;
      done.push_back(irp);
      ServeReadsLocked(done);
    }
  }
  CompleteAll(done);
}

}  // namespace kvplat::serial
