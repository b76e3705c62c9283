// The machine's notification bus: one publisher (the running machine) and any number of subscribers
// (the Win32 layer of the package's programs) on a Unix socket in the system root's run/ folder.
//
// What travels on it:
//  - device interface arrival and removal: the interface class GUID and the link name ("\\?\..." form);
//  - handle events of a device: a query-remove that every subscriber answers (ok or veto) within a
//    bounded wait, then remove-complete, or remove-cancelled when the removal does not go ahead;
//  - pointer input the machine's class stand-ins receive: serial-mouse samples and HID reports;
//  - the beeps of the controllers' drivers.
//
// The machine's side:
//
//   kvplat::bus::Publisher pub;
//   if (!pub.Start(&error)) ...                       // run/bus.sock, mode 0600; refuses a second machine
//   pub.InterfaceArrival(guid, "\\\\?\\ROOT#KVT#0000#{...}");
//   pub.MouseInput({.device = "\\\\.\\KVSVega_API0", .buttonFlags = 1, .buttons = 1, .dx = 100, .dy = 200});
//   pub.BeepSounded({.device = "COM1", .frequency = 1000, .durationMs = 100});
//   pub.HidInput("\\\\?\\HID#KVT#...", 0x0D, 0x04, reportBytes);   // usage page and usage of its collection
//   std::vector<std::string> names = {"\\\\.\\KVSVega_API0"};  // the names the device's handles are opened by
//   if (pub.QueryRemove(names).vetoed) { pub.RemoveCancelled(names); } else { ...remove...; pub.RemoveComplete(names); }
//   pub.InterfaceRemoval(guid, link);
//   pub.Stop();                                       // also by the destructor
//
// km_feed.h publishes the in-process I/O manager's interface changes (InterfaceFeed) and converts the
// class stand-ins' records (PublishMouseInput, HidCollections with PublishHidReport).
//
// Every publishing call is safe from any thread (also from a kernel-layer callback: it never blocks on a
// subscriber; a subscriber that does not keep up is dropped), except QueryRemove, which waits for the
// answers and must not run on a thread that a subscriber's answer depends on.
//
// The subscriber's side (the Win32 layer) is Subscriber below; callbacks run on its reader thread.
//
// Safety: the socket is created with mode 0600 in run/ (made 0700 when this creates it) and a lock file
// beside it keeps a second publisher of the root out; each side checks
// the other's user id (SO_PEERCRED) and closes a connection of another user; every frame is bounded and
// validated, and a peer that sends a malformed or unexpected frame is disconnected.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"

namespace kvplat::bus {

// A GUID as it lies in memory (Data1, Data2, Data3, Data4), independent of any layer's own type.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// What a subscriber asks for.
enum Topic : std::uint32_t {
  kTopicInterfaces = 1u << 0,  // interface arrival and removal
  kTopicHandles = 1u << 1,     // query-remove, remove-complete, remove-cancelled
  kTopicMouse = 1u << 2,       // serial-mouse samples
  kTopicHid = 1u << 3,         // HID reports
  kTopicAll = kTopicInterfaces | kTopicHandles | kTopicMouse | kTopicHid,
  kTopicBeeps = 1u << 6,       // the drivers' beeps (not in kTopicAll: the pointer's users need none)
  // With kTopicInterfaces: first the arrival of every interface present when the subscription begins,
  // then the list of them (for a subscriber that comes back after missing what happened meanwhile,
  // removals included).
  kTopicPresentInterfaces = 1u << 4,
  kTopicKnown = kTopicAll | kTopicPresentInterfaces | kTopicBeeps,
};

// One serial-mouse sample as the mouse class received it (MOUSE_INPUT_DATA's fields).
struct MouseSample {
  std::string device;               // the device it came from, as the machine names it
  std::uint16_t flags = 0;          // MOUSE_MOVE_ABSOLUTE and the like
  std::uint16_t buttonFlags = 0;    // transitions: MOUSE_LEFT_BUTTON_DOWN ...
  std::uint32_t buttons = 0;        // raw button state
  std::int32_t dx = 0;              // LastX
  std::int32_t dy = 0;              // LastY
  friend bool operator==(const MouseSample&, const MouseSample&) = default;
};

// One HID input report as the HID class read it, with the top-level collection it belongs to (raw input
// is registered by the collection's usage page and usage; km_feed.h finds them from the descriptor).
struct HidReport {
  std::string device;  // the device's link name
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::vector<std::uint8_t> bytes;  // the report, its report id first when the device uses ids
  friend bool operator==(const HidReport&, const HidReport&) = default;
};

// A beep a controller's driver sounded.
struct Beep {
  std::string device;              // the controller, as the machine names it ("COM1"), or empty when unknown
  std::uint32_t frequency = 0;     // hertz
  std::uint32_t durationMs = 0;    // how long the driver sounds it
  friend bool operator==(const Beep&, const Beep&) = default;
};

// Limits of what a frame may carry.
constexpr std::size_t kMaxNameLength = 1024;     // bytes of one name (UTF-8)
constexpr std::size_t kMaxNames = 16;            // names of one handle event
constexpr std::size_t kMaxReportLength = 16384;  // bytes of one HID report
constexpr std::size_t kMaxFrameLength = 65536;   // one frame, header included

// The socket of the root in force.
std::filesystem::path SocketPath();

// Two device names denote the same device: the user forms "\\.\X", "\\?\X" and the kernel forms
// "\??\X", "\DosDevices\X", "\GLOBAL??\X" of one name X compare equal, without regard to case.
bool SameDeviceName(const std::string& a, const std::string& b);

// ---- Publisher ---------------------------------------------------------------------------------------------

struct PublisherOptions {
  // The user a subscriber must run as; this process's user when unset.
  std::optional<uid_t> peerUid;
  // How long QueryRemove waits for the answers, on the platform's clock.
  Time100ns queryRemoveTimeout = 5 * kTicksPerSecond;
  // Connections held at once. When all are taken, the oldest that has not said hello yet makes room for a
  // new one; when every one has, further ones are closed at once.
  std::size_t maxConnections = 64;
  // Bytes queued for one subscriber that does not read; beyond it the subscriber is dropped.
  std::size_t maxQueuedBytes = 1u << 20;
};

struct QueryRemoveResult {
  bool vetoed = false;        // some subscriber said no
  std::size_t asked = 0;      // subscribers of handle events when the query went out
  std::size_t answered = 0;   // of them, those that answered
  std::size_t timedOut = 0;   // still silent at the deadline (they count as ok)
};

class Publisher {
 public:
  explicit Publisher(PublisherOptions options = {});
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Creates run/ (mode 0700) when missing, binds the socket (mode 0600) and starts serving. False with a
  // reason when another publisher serves this root, the path cannot be bound or is too long, or a file
  // that is not a socket is in the way. A stale socket of a publisher that died is replaced.
  bool Start(std::string* error = nullptr);
  // Closes every connection and removes the socket. A pending QueryRemove returns at once.
  void Stop();
  bool Running() const;

  void InterfaceArrival(const Guid& interfaceClass, const std::string& link);
  void InterfaceRemoval(const Guid& interfaceClass, const std::string& link);
  void MouseInput(const MouseSample& sample);
  void HidInput(const std::string& device, std::uint16_t usagePage, std::uint16_t usage,
                const std::vector<std::uint8_t>& report);
  void BeepSounded(const Beep& beep);

  // Asks every subscriber of handle events whether the device known by names may go, and waits for
  // their answers until the timeout (default: the options') passes on the platform's clock. A subscriber
  // that disconnects counts as ok. Names longer than kMaxNameLength or more than kMaxNames are cut.
  QueryRemoveResult QueryRemove(const std::vector<std::string>& names, std::optional<Time100ns> timeout = std::nullopt);
  void RemoveComplete(const std::vector<std::string>& names);
  void RemoveCancelled(const std::vector<std::string>& names);

  // Subscribers that completed the handshake.
  std::size_t SubscriberCount() const;
  // QueryRemove calls waiting now (for tests that advance a virtual clock past the deadline).
  std::size_t PendingQueries() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// ---- Subscriber --------------------------------------------------------------------------------------------

struct SubscriberCallbacks {
  std::function<void(const Guid& interfaceClass, const std::string& link, bool arrival)> onInterface;
  // Returns true to veto the removal.
  std::function<bool(const std::vector<std::string>& names)> onQueryRemove;
  std::function<void(const std::vector<std::string>& names)> onRemoveComplete;
  std::function<void(const std::vector<std::string>& names)> onRemoveCancelled;
  std::function<void(const MouseSample&)> onMouse;
  std::function<void(const HidReport&)> onHid;
  std::function<void(const Beep&)> onBeep;
  // With kTopicPresentInterfaces: once the arrivals of the interfaces present at the subscription's
  // start are delivered, their links. An interface the subscriber knew of and not among them is gone.
  std::function<void(const std::vector<std::string>& links)> onPresentInterfaces;
  // The connection ended (publisher gone, or it sent something malformed). Not called by Close().
  std::function<void()> onDisconnect;
};

struct SubscriberOptions {
  // The user the publisher must run as; this process's user when unset.
  std::optional<uid_t> peerUid;
  // Real-time limit of the connect handshake (the publisher answers at once when it runs).
  std::chrono::milliseconds handshakeLimit{5000};
};

class Subscriber {
 public:
  Subscriber(std::uint32_t topics, SubscriberCallbacks callbacks, SubscriberOptions options = {});
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Connects to the root's socket and subscribes. Once it returns true, everything published afterwards
  // reaches the callbacks, in publishing order. False with a reason when no publisher runs, the peer is
  // of another user or the handshake fails.
  bool Connect(std::string* error = nullptr);
  // Ends the connection and waits for the reader thread (not from a callback).
  void Close();
  bool Connected() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// ---- Kept subscription -------------------------------------------------------------------------------------

// A subscription that keeps itself: a thread of its own connects, and connects again whenever the
// publisher has gone, at once and then every retryEvery (real time) until it is back. A machine that
// restarts is thus heard again without the program doing anything.
//
//   kvplat::bus::KeptSubscription kept(kTopicMouse, callbacks);
//   kept.Start();   // returns once the first attempt was made
//
// Every connection but the one the first attempt made asks for resumeTopics besides topics: the
// subscriber missed what was published while it was away (kTopicPresentInterfaces tells it what is
// there now). The callbacks' onDisconnect, when set, is called as the Subscriber calls it.
struct KeptSubscriptionOptions {
  std::uint32_t resumeTopics = 0;
  std::chrono::milliseconds retryEvery{1000};
  SubscriberOptions subscriber;
};

class KeptSubscription {
 public:
  KeptSubscription(std::uint32_t topics, SubscriberCallbacks callbacks, KeptSubscriptionOptions options = {});
  // Stop().
  ~KeptSubscription();
  KeptSubscription(const KeptSubscription&) = delete;
  KeptSubscription& operator=(const KeptSubscription&) = delete;

  // Starts the thread unless it runs or Leave() was called; while not connected, returns once the thread
  // has made one more attempt (a connection to a local socket succeeds or fails at once; the handshake
  // has its limit).
  void Start();
  // Ends the thread and the connection; a later Start() begins anew, its first attempt a first one.
  void Stop();
  // Ends the thread for good and leaves the connection as it is (a program on its way out, whose
  // callbacks may still be running).
  void Leave();
  bool Connected() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kvplat::bus
