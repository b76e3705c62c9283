// Objects and handles.
//
// Kernel objects that outlive their creator's reference (thread objects, device objects, file objects)
// are reference counted: ObReferenceObject adds one, ObDereferenceObject drops one and the last drop
// destroys the object. Handles live in one handle table shared by all kinds of objects (threads, registry
// keys, files); each handle carries its kind and the routine that closes it, which ZwClose runs.
#pragma once

#include <functional>
#include <memory>

#include "ntdef.h"

struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;

// Object types for ObReferenceObjectByHandle, used as *PsThreadType.
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* IoFileObjectType;

// Gives a referenced pointer to the object behind Handle: STATUS_INVALID_HANDLE for an unknown handle,
// STATUS_OBJECT_TYPE_MISMATCH when ObjectType is given and the object is of another type.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object, PVOID HandleInformation);
VOID ObReferenceObject(PVOID Object);
VOID ObDereferenceObject(PVOID Object);

// Closes a handle of any kind (IRQL PASSIVE_LEVEL): STATUS_INVALID_HANDLE when it is not open.
NTSTATUS ZwClose(HANDLE Handle);

namespace kvplat::km {

// ---- Reference-counted objects (for the layer's own object kinds) ----------------------------------------
// Makes object a counted object of the given type with one reference; destroy runs on the last
// ObDereferenceObject. Dereferencing an object that is not registered is reported as a failure.
void RegisterObject(PVOID object, POBJECT_TYPE type, std::function<void()> destroy);
// The type an object was registered with, or NULL when it is not a counted object.
POBJECT_TYPE ObjectTypeOf(PVOID object);

// ---- The handle table ------------------------------------------------------------------------------------
enum class HandleKind { Thread, Key, File, Device, Transaction, Other };

// Opens a handle for an object. close runs once, when ZwClose closes the handle (or ResetForTest drops
// it), and its status is what ZwClose returns. For a handle to a counted object (type non-NULL),
// ObReferenceObjectByHandle works and the handle holds one reference, dropped after close.
HANDLE InsertHandle(HandleKind kind, std::shared_ptr<void> object, std::function<NTSTATUS()> close = {},
                    POBJECT_TYPE type = nullptr);

// The object behind an open handle of that kind, or nullptr.
std::shared_ptr<void> LookupHandle(HANDLE handle, HandleKind kind);

// Number of open handles of a kind (leak checks).
std::size_t OpenHandleCount(HandleKind kind);

}  // namespace kvplat::km
