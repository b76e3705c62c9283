// Stand-in for the Win32 threads until the layer's own arrive: CreateThread, GetExitCodeThread and a
// TerminateThread that asks the thread to end. Thread handles are objects of the layer's handle table,
// signalled once the thread has ended.
//
// The layer's own TerminateThread ends a thread at its next wait of the layer; this one can only ask:
// a thread ends on it where its code calls kvseam::EndIfTerminated (tests do, to stand for such a wait).
#pragma once

#include <cstddef>
#include <thread>

#include "windows.h"

#define WINAPI

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);
using SIZE_T = std::size_t;

constexpr DWORD STILL_ACTIVE = 0x103;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    DWORD* lpThreadId);
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);
BOOL GetExitCodeThread(HANDLE hThread, DWORD* lpExitCode);

namespace kvseam {

// Blocks the calling thread, a thread of CreateThread, until TerminateThread names it, then ends it
// (unwinding to its start with the exit code given there).
[[noreturn]] void EndIfTerminated();

}  // namespace kvseam
