// kvprimsel, the main-display selection tool: a white topmost prompt over the primary monitor asks the
// user to touch the main display; one worker thread per opened control device of the USB Vega family
// waits for touch events, and the controller touched (on the lift) is recorded as the main device: its
// Device_Id goes to the USB touch driver's registry value MainDeviceID and, as SetMainDeviceID, to every
// opened controller. Esc or closing the prompt ends the run with nothing recorded.
//
// A plain Win32 program: results are return values, texts are formatted into 256-character buffers.
//
// The sections below name the file of each part; program.cpp is the executable's own.
#pragma once

#include <atomic>

#include "windows.h"

// The device-control codes the tool sends (device type 0x22, buffered, any access).
constexpr DWORD IOCTL_WAIT_TOUCH_EVENT = 0x223C48;    // overlapped; 4-byte touch event code
constexpr DWORD IOCTL_DEVICE_ID = 0x223C40;           // 4-byte Device_Id
constexpr DWORD IOCTL_SET_MAIN_DEVICE_ID = 0x223DDC;  // input: the 4-byte main device id

constexpr int kTouchDeviceCount = 16;  // control devices \\.\KVUVega_API0 to 15
constexpr int kTextLength = 256;       // characters of every formatted text

// Program-wide state. Set up by wWinMain (so that a test may run it more than once in a process).
extern HWND promptWindow;                // the prompt window
extern HANDLE quitEvent;                 // manual reset: a device was selected, or the run ends
extern std::atomic<LONG> mainDeviceId;   // the selected controller's Device_Id; -1 until one is
// The worker threads started by OpenTouchDevices, kept so that Shutdown can wait for them.
extern HANDLE workerThreads[kTouchDeviceCount];
extern int workerCount;

// ---- The run (win_main.cpp) ----
// wWinMain (declared by the platform; the host's main calls it) is the entry: 1 when another instance
// runs or the window cannot be made, else the quit message's code.

// Destroys the window, signals quitEvent and gives the workers up to 1000 ms to end; closes quitEvent
// and their handles only when all of them have ended (else the process's end does).
void Shutdown(HWND window);

// ---- The prompt (prompt_window.cpp) ----
// Registers the class "KVPRIMSEL" and makes the prompt with its centred text; null on failure.
HWND CreatePromptWindow(HINSTANCE instance);
LRESULT PromptWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- The controllers (touch_devices.cpp) ----
// Creates quitEvent, opens the USB Vega control devices and starts a worker for each.
void OpenTouchDevices();
// One per opened device (the parameter is its handle): waits for touches until quitEvent.
DWORD DeviceWaitThread(LPVOID device);

// ---- The selection (main_device.cpp) ----
// The selection by this worker's device: reads its id, ends the other workers' waits, records the id,
// tells the user from this thread (the window thread goes on dispatching), then closes the prompt.
void SelectDevice(HANDLE device);
// Device_Id of the device into *value: 1 when the request succeeded, else 0 (also without a request for
// an invalid handle or no output variable).
int ReadDeviceId(HANDLE device, LONG* value);
// Writes MainDeviceID and sends SetMainDeviceID to the device: 1 when both succeeded.
int StoreMainDeviceId(HANDLE device, LONG id);
