// DeviceAccess - the control panel's only way to a touch controller.
//
// The device kinds (KorvantaDriver rows of a KorvantaDriverManager), the opened control devices
// (KorvantaDevice objects of the one KorvantaDeviceManager that DeviceManager points to), the drivers'
// named parameters read and written by name, and one worker thread per registered device that keeps a
// WaitTouchEvent request pending and records which controller was touched last.
//
// Results are 1 for success and 0 for failure. Every call is made on the thread that owns the windows,
// except onDeviceEvent, which the worker threads call.
//
// Where each part lives: ParameterNames.cpp (the names and their codes), DeviceKinds.cpp (the kinds
// table), DeviceDiscovery.cpp (opening each kind's devices; the device manager), KorvantaDevice.cpp (a
// device's handle and notification), DeviceParameters.cpp (requests by name), TouchEventThread.cpp (the
// worker thread).
#pragma once

#include <atomic>
#include <vector>

#include "setupapi.h"
#include "windows.h"

class KorvantaDevice;
class KorvantaDeviceManager;

// ---- Named parameters -------------------------------------------------------------------------------
// One row of the named-parameter table: an ASCII name and its device-control code.
struct KorvantaParameterName {
  const char* name;
  DWORD code;
};

// The 82 names and codes, ended by a row with no name.
constexpr int KorvantaParameterCount = 82;
extern const KorvantaParameterName KorvantaParameterNames[KorvantaParameterCount + 1];

// The codes sent by number.
constexpr DWORD IOCTL_WAIT_TOUCH_EVENT = 0x223C48;
constexpr DWORD IOCTL_INTERFACE_OPEN = 0x223CB0;

// 1 and the code when the name is a row of the table (exact, with case); otherwise the box
// "cannot translate [name]" (caption "Error") and 0, the code untouched.
int translateParameterName(const char* name, DWORD* code);

// The system's text for a Windows error code in a box with the given caption, an information icon and
// an OK button; an empty text when the system has none.
void showSystemError(const char* caption, DWORD errorCode);

// A controller's product class: the thousands of its model number, the upper half of its 32-bit
// ProductNumber (models 1 to 3999 are classes 1 to 3).
constexpr DWORD ProductClassOf(DWORD productNumber) { return (productNumber >> 16) / 1000; }

// ---- Device kinds -----------------------------------------------------------------------------------
// One device kind: how its control devices are found and what it is called.
class KorvantaDriver {
 public:
  // Enumeration methods.
  static constexpr int NumberedDevices = 0;   // "\\.\" + API name + 0..15
  static constexpr int InterfaceDevices = 1;  // every present interface of interfaceGuid

  KorvantaDriver(const char* displayName, int kind);

  void setApiName(const char* text);
  void setServiceName(const char* text);
  // The class GUID from four 32-bit words in its memory order.
  void setInterfaceGuid(DWORD word0, DWORD word1, DWORD word2, DWORD word3);

  // Opens every device of this kind and appends it to the manager's devices; 0 for an unknown method.
  int enumerate(KorvantaDeviceManager* manager);
  int openNumberedDevices(KorvantaDeviceManager* manager);
  int openInterfaceDevices(KorvantaDeviceManager* manager);

  int kind = NumberedDevices;
  GUID interfaceGuid{};
  char apiName[255] = {};
  char serviceName[255] = {};
  char displayName[256] = {};
};

// The device kinds table: eleven rows in their fixed order, owned.
class KorvantaDriverManager {
 public:
  KorvantaDriverManager();
  ~KorvantaDriverManager();
  KorvantaDriverManager(const KorvantaDriverManager&) = delete;
  KorvantaDriverManager& operator=(const KorvantaDriverManager&) = delete;

  // enumerate for every row in table order.
  void enumerateAll(KorvantaDeviceManager* manager);

  std::vector<KorvantaDriver*> drivers;
};

// The API names the rows take theirs from (two of them belong to no row).
constexpr int KorvantaApiNameCount = 13;
extern const char* const KorvantaApiNames[KorvantaApiNameCount];

// ---- Devices ----------------------------------------------------------------------------------------
using KorvantaFailureCallback = void (*)(void* data);
using KorvantaEventCallback = void (*)(KorvantaDevice* device, DWORD eventCode);

// One opened control device. It owns its handle, worker thread, stop event and notification.
class KorvantaDevice {
 public:
  KorvantaDevice(HANDLE handle, KorvantaDriver* driver, KorvantaDeviceManager* manager);
  // Closes the handle and unregisters the notification when still held; the owner stops the worker first.
  ~KorvantaDevice();
  KorvantaDevice(const KorvantaDevice&) = delete;
  KorvantaDevice& operator=(const KorvantaDevice&) = delete;

  // A 32-bit parameter read into value; a shorter answer changes only value's low bytes.
  int getParameter(const char* name, DWORD* value);
  // A read into the caller's buffer; the driver's byte count goes to bytesReturned.
  int getParameter(const char* name, void* buffer, DWORD size, DWORD* bytesReturned);
  // A 32-bit parameter write.
  int setParameter(const char* name, DWORD value);
  // A buffer write; a failure shows the system's text with the caption "setParameter ioctl=%x".
  int setParameter(const char* name, const void* buffer, DWORD size);
  // Sends code on the handle and waits for it; the driver's byte count goes to bytesReturned (when given).
  BOOL sendRequest(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                   DWORD* bytesReturned);

  // Starts the worker thread unless one is held.
  void startThread();
  // Ends the worker thread: signalled, given up to 1000 ms, else terminated; always waited for.
  void stopThread();
  // A handle notification for window, then startThread.
  void registerNotification(HWND window);

  // Gives the handle up for a device that is going away: the worker is stopped first, then the handle
  // is closed, once; later requests fail.
  void releaseHandle();
  // Unregisters the handle notification, once.
  void releaseNotification();

  // The worker thread's routine; its argument is the device.
  static DWORD eventThread(LPVOID parameter);

  KorvantaFailureCallback failureCallback = nullptr;
  void* failureData = nullptr;
  std::atomic<HANDLE> handle;  // INVALID_HANDLE_VALUE once closed
  KorvantaDriver* driver;
  KorvantaDeviceManager* manager;
  HANDLE thread = INVALID_HANDLE_VALUE;
  HANDLE stopEvent = nullptr;
  HDEVNOTIFY notification = nullptr;
};

// All opened devices, in discovery order, owned.
class KorvantaDeviceManager {
 public:
  // Builds the device kinds and opens every device of every kind; no thread runs yet.
  KorvantaDeviceManager();
  // stopAll, then every device in list order.
  ~KorvantaDeviceManager();
  KorvantaDeviceManager(const KorvantaDeviceManager&) = delete;
  KorvantaDeviceManager& operator=(const KorvantaDeviceManager&) = delete;

  // setParameter on every device; the results are ignored and 0 is returned.
  int setParameterAll(const char* name, DWORD value);
  void registerAll(HWND window);
  void stopAll();
  // Called by a worker thread for every reported touch event.
  void onDeviceEvent(KorvantaDevice* device, DWORD eventCode);

  std::atomic<KorvantaDevice*> lastDevice{nullptr};
  KorvantaDriverManager driverManager;
  KorvantaEventCallback eventCallback = nullptr;
  std::vector<KorvantaDevice*> devices;
};

// The program's one device manager; the main window creates and replaces it.
extern KorvantaDeviceManager* DeviceManager;
