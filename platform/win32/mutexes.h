// Mutexes: CreateMutexA/W, ReleaseMutex; waited for with WaitForSingleObject / WaitForMultipleObjects,
// closed with CloseHandle.
//
// A named mutex exists while any process of the system root holds a handle to it: the creator of a
// name that exists anywhere in the root gets a handle to it and ERROR_ALREADY_EXISTS (bInitialOwner is
// then ignored); otherwise the last error is ERROR_SUCCESS. Across processes the name is a lock file
// under the root's run folder ("run/mutexes/"), held shared (flock) by every process with a handle and
// released by the system when a process ends, however it ends. Names compare with case, as the
// platform's object names do; "" is no name; a name longer than MAX_PATH (260) fails with
// ERROR_FILENAME_EXCED_RANGE.
//
// Ownership (a wait takes it, ReleaseMutex gives it back, the owner may wait again and must release as
// often) is among the threads of one process; a second process holding the same name has its own owner.
// The mutexes a thread owns when it ends are abandoned: the next wait for one answers WAIT_ABANDONED_0.
#pragma once

#include <filesystem>
#include <string>

#include "handles.h"
#include "synch.h"
#include "windef.h"

constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_NOT_OWNER = 288;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
// FALSE and ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE hMutex);

namespace kvwin32 {

// Called by a thread that ends (the thread wrapper of CreateThread): abandons the mutexes it owns.
void AbandonMutexesOfThisThread();

// The lock file of a mutex name in the root in force (for tests and tools).
std::filesystem::path MutexLockPath(const std::string& name);

}  // namespace kvwin32
