// The device server: lets the programs of other processes open the devices of this process's I/O
// manager, as the running machine does for the control devices of the drivers it runs.
//
//   kvplat::devio::DeviceServer server;
//   if (!server.Start()) ...;   // listens on kvplat::devio::SocketPath() (RunDir()/devices.sock)
//   ...                          // the Win32 layer's CreateFile/DeviceIoControl of other processes reach
//   server.Stop();               // every device name kvplat::km::OpenDevice accepts; Stop (or the
//                                // destructor) closes every connection's file and joins every thread
//
// Each connection is one open file (protocol.h): kOpen runs OpenDevice (IRP_MJ_CREATE), kDeviceControl
// runs SendDeviceIoControl on the connection's reader thread and answers with kCompleted when the driver
// completes the request, at once or later; kCancel cancels one outstanding request; kClose, the end of the
// connection or the death of the client close the file (CloseDevice: the outstanding requests are
// cancelled, then IRP_MJ_CLEANUP and IRP_MJ_CLOSE). A deleted device no longer opens; requests on the
// file of a removed device get the driver's failure.
//
// Who may connect: run/ is made 0700 and the socket 0600, so only the root's owner reaches it, and each
// connection's peer (SO_PEERCRED) must have the server's effective uid (or Options::allowedUid), else it
// is closed at once. Frames are bounded (protocol.h); a malformed frame, a request before the open, a
// second open or a request id in use drop the connection; a connection keeps at most kMaxOutstanding
// requests pending (more complete at once with STATUS_INSUFFICIENT_RESOURCES), and the server at most
// Options::maxConnections (kMaxConnections) connections. A connection that does not send its open within
// Options::openTimeout, or leaves a frame half-sent for Options::frameTimeout, is dropped; with every slot
// taken, the oldest such stalled connection makes room for a new one, and only when none stalls are new
// ones closed as they arrive. An open file may stay idle between requests for as long as it likes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "protocol.h"

namespace kvplat::devio {

class DeviceServer {
 public:
  struct Options {
    std::optional<uid_t> allowedUid;  // the uid peers must have; the server's effective uid when unset
    // How long a new connection may take to send its open, and a frame once begun to arrive whole.
    std::chrono::milliseconds openTimeout{5000};
    std::chrono::milliseconds frameTimeout{5000};
    std::size_t maxConnections = kMaxConnections;  // connections kept at once
  };

  DeviceServer();
  explicit DeviceServer(Options options);
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  // Creates run/ (0700) and the socket (0600) and starts accepting. False, with the reason in error(),
  // when the socket cannot be made or another server answers on it already.
  bool Start();
  // Stops accepting, closes every connection's file and joins every thread. Safe to call twice.
  void Stop();

  const std::string& error() const { return error_; }
  // Connections open now (each one an open file or about to be).
  std::size_t ConnectionCount() const;

 private:
  struct State;
  Options options_;
  std::string error_;
  std::unique_ptr<State> state_;
};

}  // namespace kvplat::devio
