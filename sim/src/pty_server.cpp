// pty_server.cpp - the pseudo-terminal side of the kvsim program.
#include "kvsim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace kvsim {

namespace {
// Serves the simulated controller on a pseudo-terminal. Open creates the master, keeps a slave
// descriptor open and sets the slave raw at 19200 baud. Each Step advances the controller's clock
// and waits for host bytes, at most until the controller's next event. It then feeds those bytes
// in with the terminal's current line settings and writes back whatever output is due. Serve
// repeats Step against a steady clock, offset from the controller's current time, until the stop
// flag is set. Terminal speeds not listed in SpeedToBaud read as baud 0.
std::uint32_t SpeedToBaud(speed_t s)
{
    switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}
}  // namespace

PtyServer::PtyServer(Controller& controller, Options options) : controller_(controller), options_(options) {}

PtyServer::~PtyServer()
{
    if (slaveKeeper_ >= 0)
        ::close(slaveKeeper_);
    if (master_ >= 0)
        ::close(master_);
}

bool PtyServer::Open(std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        return fail("grantpt/unlockpt");
    const char* name = ::ptsname(master_);
    if (!name)
        return fail("ptsname");
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl");
    slavePath_ = name;
    // Holding a slave descriptor keeps the terminal open from both ends while no host has it open;
    // UnreadBytes also reads through it.
    slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeeper_ < 0)
        return fail("open slave");
    termios t{};
    if (::tcgetattr(slaveKeeper_, &t) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B19200);
    ::cfsetospeed(&t, B19200);
    if (::tcsetattr(slaveKeeper_, TCSANOW, &t) != 0)
        return fail("tcsetattr");
    return true;
}

LineSettings LineOfTerminal(int fd)
{
    LineSettings line;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        // The output speed stands for the baud, and any character size not listed counts as 8 data
        // bits.
        line.baud = SpeedToBaud(::cfgetospeed(&t));
        switch (t.c_cflag & CSIZE) {
        case CS5: line.dataBits = 5; break;
        case CS6: line.dataBits = 6; break;
        case CS7: line.dataBits = 7; break;
        default: line.dataBits = 8; break;
        }
        line.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? Parity::Odd : Parity::Even) : Parity::None;
        line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    }
    return line;
}

LineSettings PtyServer::CurrentLine() const
{
    LineSettings line = LineOfTerminal(master_);
    // A fixed baud replaces whatever speed the terminal reports.
    if (options_.fixedBaud)
        line.baud = *options_.fixedBaud;
    return line;
}

void PtyServer::Step(std::uint64_t nowMs, int waitMs)
{
    controller_.AdvanceTo(nowMs);
    // The poll wait is cut to the time of the controller's next event, so ticks and delayed
    // answers go out on time; an event already due gives a wait of 0.
    if (auto next = controller_.NextEventTime())
        waitMs = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(waitMs),
                                                          *next > nowMs ? *next - nowMs : 0));
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
        std::uint8_t buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        // At most 256 bytes are taken per step.
        if (n > 0)
            controller_.Receive(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), CurrentLine());
    }
    // Settings are passed on even when no input arrived, because the host may change them between
    // writes and TakeOutput garbles output according to them.
    controller_.SetPortSettings(CurrentLine());
    WriteOutput(controller_.TakeOutput());
}

// The master is non-blocking: while nobody reads the slave, the terminal's buffer fills and a blocking
// write would never return, nor would the round or whoever waits for it to stop. Output waits for room
// at most kWriteWaitMs per round and the rest is dropped, as a line whose far end does not read loses it.
void PtyServer::WriteOutput(const std::vector<std::uint8_t>& out)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(master_, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{master_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
    }
    // Whatever could not be written before the deadline is counted as dropped.
    dropped_ += out.size() - done;
}

std::size_t PtyServer::UnreadBytes() const
{
    int count = 0;
    // Counts bytes written to the terminal that the slave side has not read yet; a failed query
    // gives 0.
    if (::ioctl(slaveKeeper_, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return static_cast<std::size_t>(count);
}

void PtyServer::Serve(const std::atomic<bool>& stop)
{
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t base = controller_.Now();
    while (!stop.load()) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Each round waits at most 20 ms for input plus the write wait, so the stop flag is
        // checked about that often.
        Step(base + static_cast<std::uint64_t>(elapsed.count()), 20);
    }
}

}  // namespace kvsim
