// Stand-in for the Win32 threads until the layer's own arrive: CreateThread and a TerminateThread that
// ends the thread at its next wait of the layer (it never stops a thread in the middle of its work).
// Thread handles are objects of the handle table, signalled once the thread has ended.
#pragma once

#include <thread>

#include "xproc_seam_for_panel.h"

#define WINAPI

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);
using SIZE_T = std::size_t;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

constexpr DWORD STILL_ACTIVE = 0x103;

namespace kvseam {

// Thrown out of a wait of the layer in a thread that TerminateThread told to end; the thread's start
// routine catches it.
struct ThreadTerminated {};
void RequestTermination(std::thread::id thread);
void ForgetTermination(std::thread::id thread);

}  // namespace kvseam
