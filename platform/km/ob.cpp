// Counted objects and the handle table.
#include "ob.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "failure.h"
#include "irql.h"
#include "km_internal.h"

namespace {
// The type objects are told apart only by address: ObReferenceObjectByHandle compares a handle's
// recorded type with the pointer a caller gets by dereferencing PsThreadType, ExEventObjectType or
// IoFileObjectType.
OBJECT_TYPE g_threadType{"Thread"};
OBJECT_TYPE g_eventType{"Event"};
OBJECT_TYPE g_fileType{"File"};
POBJECT_TYPE g_threadTypePointer = &g_threadType;
POBJECT_TYPE g_eventTypePointer = &g_eventType;
POBJECT_TYPE g_fileTypePointer = &g_fileType;
}  // namespace

POBJECT_TYPE* PsThreadType = &g_threadTypePointer;
POBJECT_TYPE* ExEventObjectType = &g_eventTypePointer;
POBJECT_TYPE* IoFileObjectType = &g_fileTypePointer;

namespace kvplat::km {
namespace {

// references starts at 1 in RegisterObject; when it reaches zero the record is erased and destroy
// runs afterwards.
struct ObjectRecord {
  POBJECT_TYPE type;
  LONG references;
  std::function<void()> destroy;
};

// object keeps the pointee alive for as long as the handle stays in the table; a non-NULL type
// means the handle also holds one counted reference, which FinishClose drops.
struct HandleRecord {
  HandleKind kind;
  std::shared_ptr<void> object;
  std::function<NTSTATUS()> close;
  POBJECT_TYPE type;
};

struct ObjectManager {
  std::mutex lock;  // guards everything below
  std::unordered_map<PVOID, ObjectRecord> objects;
  std::map<ULONG_PTR, HandleRecord> handles;
  // Handle values start at 4 and step by 4 (4, 8, 12, …), so zero is never handed out and a closed
  // value is not issued again.
  ULONG_PTR nextHandle = 4;
};

ObjectManager& Objects() {
  // The manager is allocated once and never deleted, so it stays usable during static destruction
  // at exit.
  static ObjectManager* manager = new ObjectManager;
  return *manager;
}

// Runs a closed handle's close routine and drops its reference.
NTSTATUS FinishClose(HandleRecord& record) {
  NTSTATUS status = STATUS_SUCCESS;
  // close runs before the dereference, so the handle's reference still keeps the object registered
  // while its close routine works.
  if (record.close) status = record.close();
  if (record.type) ObDereferenceObject(record.object.get());
  return status;
}

}  // namespace

void RegisterObject(PVOID object, POBJECT_TYPE type, std::function<void()> destroy) {
  ObjectManager& m = Objects();
  std::lock_guard guard(m.lock);
  // Registering an address that is already counted replaces its record, resetting the count to 1
  // and dropping the earlier destroy routine.
  m.objects[object] = ObjectRecord{type, 1, std::move(destroy)};
}

POBJECT_TYPE ObjectTypeOf(PVOID object) {
  ObjectManager& m = Objects();
  std::lock_guard guard(m.lock);
  auto it = m.objects.find(object);
  return it == m.objects.end() ? nullptr : it->second.type;
}

HANDLE InsertHandle(HandleKind kind, std::shared_ptr<void> object, std::function<NTSTATUS()> close, POBJECT_TYPE type) {
  // The reference is taken before the lock, because ObReferenceObject locks the same non-recursive
  // mutex.
  if (type) ObReferenceObject(object.get());
  ObjectManager& m = Objects();
  std::lock_guard guard(m.lock);
  const ULONG_PTR value = m.nextHandle;
  m.nextHandle += 4;
  m.handles.emplace(value, HandleRecord{kind, std::move(object), std::move(close), type});
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<void> LookupHandle(HANDLE handle, HandleKind kind) {
  ObjectManager& m = Objects();
  std::lock_guard guard(m.lock);
  auto it = m.handles.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == m.handles.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

std::size_t OpenHandleCount(HandleKind kind) {
  ObjectManager& m = Objects();
  std::lock_guard guard(m.lock);
  std::size_t count = 0;
  for (auto& [value, record] : m.handles)
    if (record.kind == kind) ++count;
  return count;
}

void CloseAllHandles() {
  std::map<ULONG_PTR, HandleRecord> handles;
  {
    ObjectManager& m = Objects();
    std::lock_guard guard(m.lock);
    // The table is emptied under the lock and closed outside it, so close routines and
    // ObDereferenceObject can take the mutex; their status is discarded.
    handles.swap(m.handles);
  }
  for (auto& [value, record] : handles) FinishClose(record);
}

}  // namespace kvplat::km

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK, POBJECT_TYPE ObjectType, KPROCESSOR_MODE,
                                   PVOID* Object, PVOID) {
  auto& m = kvplat::km::Objects();
  std::lock_guard guard(m.lock);
  auto it = m.handles.find(reinterpret_cast<ULONG_PTR>(Handle));
  if (it == m.handles.end()) return STATUS_INVALID_HANDLE;
  auto& record = it->second;
  // A handle inserted without a type always mismatches, and a NULL ObjectType accepts any typed
  // handle; e.g. a thread handle asked for with *IoFileObjectType gives
  // STATUS_OBJECT_TYPE_MISMATCH.
  if (!record.type || (ObjectType && ObjectType != record.type)) return STATUS_OBJECT_TYPE_MISMATCH;
  auto object = m.objects.find(record.object.get());
  if (object == m.objects.end()) return STATUS_INVALID_HANDLE;
  // Counted directly, since calling ObReferenceObject here would lock the held mutex again.
  ++object->second.references;
  *Object = record.object.get();
  return STATUS_SUCCESS;
}

VOID ObReferenceObject(PVOID Object) {
  auto& m = kvplat::km::Objects();
  std::unique_lock lock(m.lock);
  auto it = m.objects.find(Object);
  if (it == m.objects.end()) {
    // ReportFailure runs with the lock released.
    lock.unlock();
    kvplat::ReportFailure("ObReferenceObject: not a counted object");
    return;
  }
  ++it->second.references;
}

VOID ObDereferenceObject(PVOID Object) {
  auto& m = kvplat::km::Objects();
  std::function<void()> destroy;
  {
    std::unique_lock lock(m.lock);
    auto it = m.objects.find(Object);
    if (it == m.objects.end()) {
      lock.unlock();
      kvplat::ReportFailure("ObDereferenceObject: not a counted object, or its last reference is gone");
      return;
    }
    // destroy is moved out and the record erased under the lock, then destroy runs unlocked, so it
    // can itself register or dereference objects.
    if (--it->second.references > 0) return;
    destroy = std::move(it->second.destroy);
    m.objects.erase(it);
  }
  if (destroy) destroy();
}

NTSTATUS ZwClose(HANDLE Handle) {
  kvplat::km::AssertIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
  auto& m = kvplat::km::Objects();
  kvplat::km::HandleRecord record;
  {
    std::lock_guard guard(m.lock);
    auto it = m.handles.find(reinterpret_cast<ULONG_PTR>(Handle));
    if (it == m.handles.end()) return STATUS_INVALID_HANDLE;
    // Moving the record out and erasing it first makes a second ZwClose on the same value return
    // STATUS_INVALID_HANDLE, and the close routine runs without the lock.
    record = std::move(it->second);
    m.handles.erase(it);
  }
  return kvplat::km::FinishClose(record);
}
