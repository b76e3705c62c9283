// pty_server.h - a simulated controller behind a pseudo-terminal, so that a program in another
// process can open the slave side like a serial device.
//
// The server owns the master side. It reads what the other side writes, feeds it to the controller
// with the line settings the other side set on the terminal (read back with tcgetattr on the master,
// which reflects the slave's speed, character size, parity and stop bits on Linux), advances the
// controller to real time and writes its output back. `fixedBaud` makes the server take the line
// to run at that rate whatever the terminal says (for systems whose master does not reflect it).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvsim/controller.h"

namespace kvsim {

// The line a terminal is set up for (speed, character size, parity, stop bits), read with tcgetattr on
// fd; the defaults when it cannot be read.
LineSettings LineOfTerminal(int fd);

class PtyServer {
public:
    struct Options {
        std::optional<std::uint32_t> fixedBaud;
    };

    PtyServer(Controller& controller, Options options);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the pseudo-terminal (slave in raw mode). False with a message on failure.
    bool Open(std::string* error);
    const std::string& SlavePath() const { return slavePath_; }

    // The line as the other side set it up.
    LineSettings CurrentLine() const;

    // One round: waits at most waitMs for bytes from the other side (less when the controller has
    // something due sooner), hands them to the controller at nowMs() and writes its output.
    // `nowMs` is the caller's clock in milliseconds.
    void Step(std::uint64_t nowMs, int waitMs);

    // Steps on the steady clock (milliseconds since the call) until `stop` is set.
    void Serve(const std::atomic<bool>& stop);

    // Output bytes dropped because the other side did not read them: a round waits at most
    // kWriteWaitMs for room in the terminal, so a round, and a stop, always end.
    static constexpr int kWriteWaitMs = 50;
    std::uint64_t DroppedBytes() const { return dropped_; }
    // Bytes written to the other side that it has not read yet.
    std::size_t UnreadBytes() const;

private:
    void WriteOutput(const std::vector<std::uint8_t>& out);

    Controller& controller_;
    Options options_;
    int master_ = -1;
    int slaveKeeper_ = -1;  // keeps the slave open so the master never sees a hang-up
    std::string slavePath_;
    std::uint64_t dropped_ = 0;
};

}  // namespace kvsim
