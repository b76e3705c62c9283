// Raw input: the registrations of this process, the records handed to WM_INPUT and their delivery from
// the machine's bus.
//
// Locking: lock_ guards registrations, live records and device handles; connectLock_ guards the
// subscription and is never taken by the bus's reader thread. No lock is held while a window procedure
// runs.
#include "rawinput.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "bus.h"
#include "winerror.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

// Where reports of one usage go: the window to send WM_INPUT to and the flags it was registered
// with.
struct Target {
  HWND window = nullptr;
  DWORD flags = 0;
};

// Registrations are keyed by (usage page, usage). Each delivered report becomes a record, stored
// under a fresh numeric handle only while its WM_INPUT is being sent. The bus subscription is
// opened on a registration that leaves the table non-empty.
class RawInputHub {
 public:
  // Never destroyed: the bus's reader thread may still deliver while the program ends.
  static RawInputHub& Get() {
    static RawInputHub* hub = new RawInputHub;
    return *hub;
  }

  BOOL Register(PCRAWINPUTDEVICE devices, UINT count, UINT size) {
    // Every entry is checked before any is applied, so one bad entry leaves the whole table
    // unchanged.
    if (!devices || count == 0 || size != sizeof(RAWINPUTDEVICE)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    for (UINT i = 0; i < count; ++i) {
      const auto& d = devices[i];
      const bool remove = (d.dwFlags & RIDEV_REMOVE) != 0;
      const bool pageOnly = (d.dwFlags & RIDEV_PAGEONLY) != 0;
      const bool sink = (d.dwFlags & RIDEV_INPUTSINK) != 0;
      const bool badFlags = (d.dwFlags & ~(RIDEV_REMOVE | RIDEV_PAGEONLY | RIDEV_INPUTSINK)) != 0;
      // A removal may name neither a window nor INPUTSINK; an addition must name a window;
      // PAGEONLY must be set exactly when usage is 0, that is, for the whole page.
      if (badFlags || (remove && (sink || d.hwndTarget)) || (!remove && !d.hwndTarget) || pageOnly != (d.usUsage == 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (d.hwndTarget && !IsWindow(d.hwndTarget)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
    }
    {
      std::lock_guard guard(lock_);
      for (UINT i = 0; i < count; ++i) {
        const auto& d = devices[i];
        const auto key = std::make_pair(d.usUsagePage, d.usUsage);
        if (d.dwFlags & RIDEV_REMOVE) {
          targets_.erase(key);
        } else {
          targets_[key] = Target{d.hwndTarget, d.dwFlags};
        }
      }
      // Emptying the table does not close an existing subscription; only Reset drops it.
      if (targets_.empty()) return TRUE;
    }
    // Called after lock_ is released, so lock_ is never held while connectLock_ is taken.
    EnsureSubscribed();
    return TRUE;
  }

  UINT Read(HRAWINPUT handle, UINT command, LPVOID data, PUINT size, UINT headerSize) {
    constexpr UINT kFailed = static_cast<UINT>(-1);
    if (!size || headerSize != sizeof(RAWINPUTHEADER) || (command != RID_INPUT && command != RID_HEADER)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return kFailed;
    }
    std::lock_guard guard(lock_);
    auto it = records_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == records_.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return kFailed;
    }
    const auto& record = it->second;
    // RID_HEADER copies only the leading RAWINPUTHEADER bytes of the record; RID_INPUT copies the
    // whole record.
    const UINT needed = command == RID_HEADER ? static_cast<UINT>(sizeof(RAWINPUTHEADER)) : static_cast<UINT>(record.size());
    // A null buffer asks for the size: needed is written to *size and 0 returned.
    if (!data) {
      *size = needed;
      return 0;
    }
    if (*size < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return kFailed;
    }
    std::memcpy(data, record.data(), needed);
    return needed;
  }

  bool Deliver(const std::string& device, USHORT usagePage, USHORT usage, DWORD sizeHid, DWORD count,
               const std::vector<BYTE>& reports) {
    // The product is taken in 64 bits so that, for example, 0x10000 × 0x10000 cannot wrap to 0 and
    // pass for an empty report buffer.
    if (static_cast<std::uint64_t>(sizeHid) * count != reports.size()) return false;
    std::optional<Target> target;
    std::uintptr_t id = 0;
    {
      std::lock_guard guard(lock_);
      auto it = targets_.find({usagePage, usage});
      // Falls back to a page-only registration (usage 0) when the exact usage is not registered.
      if (it == targets_.end()) it = targets_.find({usagePage, 0});
      if (it == targets_.end()) return false;
      target = it->second;
      id = nextRecord_++;
      // The record exists before the message is sent, so GetRawInputData called from the window
      // procedure finds it.
      records_[id] = MakeRecord(DeviceHandle(device), sizeHid, count, reports);
    }
    if (IsWindow(target->window)) {
      // Sent with no lock held: the window procedure's GetRawInputData takes lock_. The id travels
      // in lParam as the HRAWINPUT.
      SendMessageA(target->window, WM_INPUT, RIM_INPUT, static_cast<LPARAM>(id));
    }
    std::lock_guard guard(lock_);
    // Once SendMessage returns the handle finds nothing; true is returned even when the window had
    // gone.
    records_.erase(id);
    return true;
  }

  void Reset() {
    {
      std::lock_guard guard(connectLock_);
      subscriber_.reset();
    }
    std::lock_guard guard(lock_);
    targets_.clear();
    records_.clear();
  }

 private:
  // Holds lock_. One handle per device for the record headers, the same for all its reports.
  HANDLE DeviceHandle(const std::string& device) {
    // A device seen for the first time takes the next number; Reset leaves devices_ alone, so a
    // device keeps its handle.
    auto [it, added] = devices_.try_emplace(device, 0);
    if (added) it->second = nextDevice_++;
    return reinterpret_cast<HANDLE>(it->second);
  }

  static std::vector<BYTE> MakeRecord(HANDLE device, DWORD sizeHid, DWORD count, const std::vector<BYTE>& reports) {
    // The record is the RAWINPUT prefix up to bRawData followed by every report byte; that total
    // is also the header's dwSize.
    std::vector<BYTE> record(offsetof(RAWINPUT, data.hid.bRawData) + reports.size());
    const RAWINPUTHEADER header{RIM_TYPEHID, static_cast<DWORD>(record.size()), device, RIM_INPUT};
    std::memcpy(record.data() + offsetof(RAWINPUT, header), &header, sizeof(header));
    std::memcpy(record.data() + offsetof(RAWINPUT, data.hid.dwSizeHid), &sizeHid, sizeof(DWORD));
    std::memcpy(record.data() + offsetof(RAWINPUT, data.hid.dwCount), &count, sizeof(DWORD));
    if (!reports.empty()) std::memcpy(record.data() + offsetof(RAWINPUT, data.hid.bRawData), reports.data(), reports.size());
    return record;
  }

  void EnsureSubscribed() {
    std::lock_guard guard(connectLock_);
    // A subscriber that has lost its connection is dropped and a new one made.
    if (subscriber_ && subscriber_->Connected()) return;
    subscriber_.reset();
    kvplat::bus::SubscriberCallbacks cb;
    cb.onHid = [this](const kvplat::bus::HidReport& r) {
      // Each bus report arrives as one HID report of its own length, so Deliver's size check
      // holds.
      Deliver(r.device, r.usagePage, r.usage, static_cast<DWORD>(r.bytes.size()), 1, r.bytes);
    };
    auto subscriber = std::make_unique<kvplat::bus::Subscriber>(kvplat::bus::kTopicHid, std::move(cb));
    // Without a machine no report comes; the next registration tries again.
    if (subscriber->Connect()) subscriber_ = std::move(subscriber);
  }

  std::mutex lock_;  // guards targets_, records_, devices_ and the counters
  std::map<std::pair<USHORT, USHORT>, Target> targets_;
  std::map<std::uintptr_t, std::vector<BYTE>> records_;  // by HRAWINPUT, while WM_INPUT is handled
  std::uintptr_t nextRecord_ = 0x10000;                  // never reused: a stale HRAWINPUT finds nothing
  std::map<std::string, std::uintptr_t> devices_;
  std::uintptr_t nextDevice_ = 0x100;
  std::mutex connectLock_;  // guards subscriber_
  std::unique_ptr<kvplat::bus::Subscriber> subscriber_;
};

}  // namespace

bool DeliverRawHidInput(const std::string& device, USHORT usagePage, USHORT usage, DWORD sizeHid, DWORD count,
                        const std::vector<BYTE>& reports) {
  return RawInputHub::Get().Deliver(device, usagePage, usage, sizeHid, count, reports);
}

void ResetRawInputForTest() { RawInputHub::Get().Reset(); }

}  // namespace kvwin32

BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE pRawInputDevices, UINT uiNumDevices, UINT cbSize) {
  return kvwin32::RawInputHub::Get().Register(pRawInputDevices, uiNumDevices, cbSize);
}

UINT GetRawInputData(HRAWINPUT hRawInput, UINT uiCommand, LPVOID pData, PUINT pcbSize, UINT cbSizeHeader) {
  return kvwin32::RawInputHub::Get().Read(hRawInput, uiCommand, pData, pcbSize, cbSizeHeader);
}
