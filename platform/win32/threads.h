// Threads: CreateThread, TerminateThread, GetExitCodeThread.
//
// A thread handle is a waitable object of the handle table: signalled once the thread has ended, closed
// with CloseHandle (the thread runs on when its handle is closed). TerminateThread never kills an OS
// thread: the thread ends at its next wait of the layer, its stack unwound (thread_termination.h); a
// thread that terminates itself ends at once. Its exit code is then the one TerminateThread gave, and
// the mutexes it owned are abandoned (the next wait for one answers WAIT_ABANDONED_0).
// CREATE_SUSPENDED is not supported (ERROR_NOT_SUPPORTED); the stack size is the system's.
#pragma once

#include <cstddef>

#include "handles.h"
#include "synch.h"
#include "windef.h"

using SIZE_T = std::size_t;
using LPDWORD = DWORD*;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);
// STILL_ACTIVE while the thread runs, then its exit code.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
