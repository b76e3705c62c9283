// Device notifications: the registrations of this process and their delivery from the machine's bus.
//
// The hub remembers the interfaces it has heard of: a machine that ended without announcing removals
// (killed) and came back has its present interfaces announced on the new connection, and those heard of
// before and missing from them are delivered as removed.
//
// Locking: lock_ guards the registrations and the interfaces heard of; the subscription keeps its own. Delivery takes a snapshot of
// the matching registrations and sends to each window with no lock held (the window's handler may
// register or unregister), checking just before each send that the registration still exists.
#include "devnotify.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus.h"
#include "deviceio.h"
#include "program_entry.h"
#include "winerror.h"
#include "winuser.h"

namespace kvwin32 {
namespace {

struct Registration {
  HWND window = nullptr;
  bool wide = false;          // registered through the W function: wide names in interface records
  bool handleFilter = false;  // a handle filter; else an interface filter
  bool allClasses = false;    // DEVICE_NOTIFY_ALL_INTERFACE_CLASSES
  GUID interfaceClass{};
  HANDLE handle = nullptr;
  std::string deviceName;  // the name the handle was opened by
};

GUID ToGuid(const kvplat::bus::Guid& g) {
  GUID out{};
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  std::memcpy(out.Data4, g.data4.data(), sizeof(out.Data4));
  return out;
}

// A broadcast record of n bytes, suitably aligned for the record structures.
class RecordBuffer {
 public:
  explicit RecordBuffer(std::size_t n) : storage_((n + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)) {}
  template <class T>
  T* As() {
    return reinterpret_cast<T*>(storage_.data());
  }

 private:
  std::vector<std::max_align_t> storage_;
};

class NotifyHub {
 public:
  // Never destroyed: the bus's reader thread may still deliver while the program ends.
  static NotifyHub& Get() {
    static NotifyHub* hub = new NotifyHub;
    return *hub;
  }

  HDEVNOTIFY Add(Registration r) {
    HDEVNOTIFY handle;
    {
      std::lock_guard guard(lock_);
      const std::uintptr_t id = nextId_++;
      registrations_[id] = std::move(r);
      handle = reinterpret_cast<HDEVNOTIFY>(id);
    }
    LeaveAtExit();
    subscription_.Start();
    return handle;
  }

  bool Remove(HDEVNOTIFY handle) {
    std::lock_guard guard(lock_);
    return registrations_.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0;
  }

  std::size_t Live() {
    std::lock_guard guard(lock_);
    return registrations_.size();
  }

  void Reset() {
    subscription_.Stop();
    std::lock_guard guard(lock_);
    registrations_.clear();
    present_.clear();
  }

  bool Subscribed() const { return subscription_.Connected(); }

 private:
  using Snapshot = std::vector<std::pair<std::uintptr_t, Registration>>;

  NotifyHub() : subscription_(kvplat::bus::kTopicInterfaces | kvplat::bus::kTopicHandles, Callbacks(), Options()) {}

  kvplat::bus::SubscriberCallbacks Callbacks() {
    kvplat::bus::SubscriberCallbacks cb;
    cb.onInterface = [this](const kvplat::bus::Guid& g, const std::string& link, bool arrival) {
      OnInterface(ToGuid(g), link, arrival);
    };
    cb.onPresentInterfaces = [this](const std::vector<std::string>& links) { OnPresentInterfaces(links); };
    cb.onQueryRemove = [this](const std::vector<std::string>& names) { return OnHandleEvent(names, DBT_DEVICEQUERYREMOVE); };
    cb.onRemoveComplete = [this](const std::vector<std::string>& names) { OnHandleEvent(names, DBT_DEVICEREMOVECOMPLETE); };
    cb.onRemoveCancelled = [this](const std::vector<std::string>& names) {
      OnHandleEvent(names, DBT_DEVICEQUERYREMOVEFAILED);
    };
    return cb;
  }

  // A machine that restarted, or started after the first registration, announced its devices while this
  // program was not listening: a connection after the first attempt hears of those present first.
  static kvplat::bus::KeptSubscriptionOptions Options() {
    kvplat::bus::KeptSubscriptionOptions options;
    options.resumeTopics = kvplat::bus::kTopicPresentInterfaces;
    return options;
  }

  // At the end of the program the subscription's thread ends; the connection stays until the process
  // is gone (a delivery may be under way).
  static void LeaveAtExit() {
    static const bool registered = [] {
      AddExitRoutine([] { NotifyHub::Get().subscription_.Leave(); });
      return std::atexit([] { NotifyHub::Get().subscription_.Leave(); }) == 0;
    }();
    (void)registered;
  }

  template <class Match>
  Snapshot Select(Match match) {
    std::lock_guard guard(lock_);
    Snapshot out;
    for (const auto& [id, r] : registrations_) {
      if (match(r)) out.emplace_back(id, r);
    }
    return out;
  }

  bool StillRegistered(std::uintptr_t id) {
    std::lock_guard guard(lock_);
    return registrations_.count(id) != 0;
  }

  LRESULT Deliver(std::uintptr_t id, HWND window, WPARAM event, void* record) {
    if (!StillRegistered(id) || !IsWindow(window)) return 0;
    return SendMessageA(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
  }

  // Every interface heard of and not among those present now has gone meanwhile.
  void OnPresentInterfaces(const std::vector<std::string>& links) {
    std::vector<std::pair<std::string, GUID>> gone;
    {
      std::lock_guard guard(lock_);
      for (const auto& [link, interfaceClass] : present_) {
        if (std::find(links.begin(), links.end(), link) == links.end()) gone.emplace_back(link, interfaceClass);
      }
    }
    for (const auto& [link, interfaceClass] : gone) OnInterface(interfaceClass, link, false);
  }

  void OnInterface(const GUID& interfaceClass, const std::string& link, bool arrival) {
    {
      std::lock_guard guard(lock_);
      if (arrival) {
        present_[link] = interfaceClass;
      } else {
        present_.erase(link);
      }
    }
    const WPARAM event = arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    const auto targets = Select([&](const Registration& r) {
      return !r.handleFilter && (r.allClasses || IsEqualGUID(r.interfaceClass, interfaceClass));
    });
    for (const auto& [id, r] : targets) {
      if (r.wide) {
        const std::wstring name = Utf8ToWide(link);
        const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t);
        RecordBuffer buffer(size);
        auto* record = buffer.As<DEV_BROADCAST_DEVICEINTERFACE_W>();
        record->dbcc_size = static_cast<DWORD>(size);
        record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record->dbcc_reserved = 0;
        record->dbcc_classguid = interfaceClass;
        std::memcpy(record->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        Deliver(id, r.window, event, record);
      } else {
        const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + link.size() + 1;
        RecordBuffer buffer(size);
        auto* record = buffer.As<DEV_BROADCAST_DEVICEINTERFACE_A>();
        record->dbcc_size = static_cast<DWORD>(size);
        record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record->dbcc_reserved = 0;
        record->dbcc_classguid = interfaceClass;
        std::memcpy(record->dbcc_name, link.c_str(), link.size() + 1);
        Deliver(id, r.window, event, record);
      }
    }
  }

  // True when a window refused a query-remove; asking stops at the first refusal.
  bool OnHandleEvent(const std::vector<std::string>& names, WPARAM event) {
    const auto targets = Select([&](const Registration& r) {
      if (!r.handleFilter) return false;
      for (const auto& name : names) {
        if (kvplat::bus::SameDeviceName(name, r.deviceName)) return true;
      }
      return false;
    });
    for (const auto& [id, r] : targets) {
      DEV_BROADCAST_HANDLE record{};
      record.dbch_size = sizeof(record);
      record.dbch_devicetype = DBT_DEVTYP_HANDLE;
      record.dbch_handle = r.handle;
      record.dbch_hdevnotify = reinterpret_cast<HDEVNOTIFY>(id);
      const LRESULT answer = Deliver(id, r.window, event, &record);
      if (event == DBT_DEVICEQUERYREMOVE && answer == BROADCAST_QUERY_DENY) return true;
    }
    return false;
  }

  std::mutex lock_;  // guards registrations_, nextId_, present_
  std::map<std::uintptr_t, Registration> registrations_;
  std::map<std::string, GUID> present_;  // the interfaces heard of, by link, and not heard removed
  std::uintptr_t nextId_ = 0x1000;  // never reused: a stale notification handle finds nothing
  kvplat::bus::KeptSubscription subscription_;
};

HDEVNOTIFY Register(HANDLE recipient, LPVOID filter, DWORD flags, bool wide) {
  const HWND window = static_cast<HWND>(recipient);
  if ((flags & ~(DEVICE_NOTIFY_ALL_INTERFACE_CLASSES | DEVICE_NOTIFY_SERVICE_HANDLE)) != 0 ||
      (flags & DEVICE_NOTIFY_SERVICE_HANDLE) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!window || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
  if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  Registration r;
  r.window = window;
  r.wide = wide;
  switch (header->dbch_devicetype) {
    case DBT_DEVTYP_DEVICEINTERFACE: {
      if (header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
      }
      r.interfaceClass = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(filter)->dbcc_classguid;
      r.allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
      break;
    }
    case DBT_DEVTYP_HANDLE: {
      if (header->dbch_size < offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
      }
      if (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      r.handleFilter = true;
      r.handle = static_cast<const DEV_BROADCAST_HANDLE*>(filter)->dbch_handle;
      auto name = DeviceNameOfHandle(r.handle);
      if (!name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      r.deviceName = std::move(*name);
      break;
    }
    default:
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
  }
  return NotifyHub::Get().Add(std::move(r));
}

}  // namespace

std::size_t LiveDeviceNotifications() { return NotifyHub::Get().Live(); }

bool DeviceNotificationsSubscribed() { return NotifyHub::Get().Subscribed(); }

void ResetDeviceNotificationsForTest() { NotifyHub::Get().Reset(); }

}  // namespace kvwin32

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
  return kvwin32::Register(hRecipient, NotificationFilter, Flags, false);
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
  return kvwin32::Register(hRecipient, NotificationFilter, Flags, true);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  if (!kvwin32::NotifyHub::Get().Remove(Handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
