// Windows of the other processes of a system root: the default transport behind FindWindowA,
// PostMessageA, SendMessageA, SetWindowPos and ShowWindow for handles this process does not own.
//
// Every process that has a top-level window publishes its top-level windows in
// RunDir()/windows/ (a folder of mode 0700):
//   <pid>-<start>.win   the windows: a first line "KVWIN 1", then one line per window, in creation
//                       order: handle (hex) TAB class TAB title, where bytes below 0x20, 0x7F and "%"
//                       are written as %XX; replaced as a whole (written aside, then renamed).
//   <pid>-<start>.sock  a Unix stream socket (mode 0600) that takes the requests for them.
// <start> is the process's start time as the kernel counts it, so an entry of a dead process, or of an
// earlier process with the same number, is known as stale; whoever comes across a stale entry removes
// it. The files go when the last top-level window goes, and when the process ends normally.
//
// A request is one fixed 64-byte record per connection, answered by one 16-byte record: post, send,
// set position, show or save a picture (window_picture.h), naming the window by its handle, with only numbers in it (message, wParam,
// lParam, coordinates, flags): no pointer ever crosses. The server takes requests only from processes
// of its own user (the peer's credentials), only for its published top-level windows, and only the
// messages that carry no pointer: the private ranges (WM_USER and above) and WM_NULL, WM_CLOSE,
// WM_DISPLAYCHANGE and the keyboard and mouse-button messages. A client talks only to a server of its
// own user that is the process the handle names. A posted message is queued for the window's thread;
// a sent one runs there while the server waits; the client waits at most the remote time-out (5 s)
// for the answer, handling what is sent to its own thread meanwhile, and answers 0 when the peer is
// dead, hung or refuses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "window_table.h"

namespace kvwin32 {

// The transport in force when a program installs none.
RemoteWindows& DefaultRemoteWindows();

// The folder of the published windows of the root in force.
std::filesystem::path WindowRegistryDir();

// How long a request to another process may take, for the lifetime of the object (tests of a hung
// peer); the previous value comes back when it goes.
class ScopedRemoteTimeout {
 public:
  explicit ScopedRemoteTimeout(std::chrono::milliseconds timeout);
  ~ScopedRemoteTimeout();
  ScopedRemoteTimeout(const ScopedRemoteTimeout&) = delete;
  ScopedRemoteTimeout& operator=(const ScopedRemoteTimeout&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

// True for the messages that may cross to another process.
bool CrossesProcesses(UINT msg);

// What other units keep in the window folder beside a process's window list.
// "<pid>-<start>" of a running process, naming its entries; nullopt when no such process runs.
std::optional<std::string> ProcessEntryStem(pid_t pid);
// The folder of the root in force, made when missing; false when it is not a private folder of this
// user (then nothing is published there).
bool EnsureWindowRegistryDir();
// The text of an entry: a regular file of this user, no link, at most maxBytes; nullopt otherwise.
std::optional<std::string> ReadWindowEntry(const std::filesystem::path& file, std::size_t maxBytes);
// Replaces an entry as a whole (written aside with mode 0600, then renamed over it).
bool WriteWindowEntry(const std::filesystem::path& file, const std::string& text);

}  // namespace kvwin32
