// The kvsim program, started as a child process, serving a termios client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sim_test_util.h"

namespace kvsim::test {
namespace {

// Runs the kvsim binary as a child process, with its standard output piped back to the test. The
// destructor stops and reaps the child.
class KvsimProcess {
public:
    explicit KvsimProcess(std::vector<std::string> args)
    {
        int out[2];
        // If the pipe fails, both descriptors stay −1. poll then ignores the negative descriptor,
        // so FirstLine returns empty after its deadline.
        if (::pipe(out) != 0)
            return;
        std::vector<char*> argv;
        // argv holds pointers into program and into args. Both are alive when execv runs, and
        // execv copies them into the new image.
        static std::string program = KVSIM_PATH;
        argv.push_back(program.data());
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        // In the child, the pipe's write end becomes stdout and both original ends are closed.
        // _exit(127) ends the child if execv fails, without running the test's own exit handlers.
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent closes its copy of the write end, so that reads see end-of-file once the
        // child exits.
        stdout_ = out[0];
    }

    ~KvsimProcess()
    {
        // SIGTERM ends the child, and waitpid collects it so no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (stdout_ >= 0)
            ::close(stdout_);
    }

    // The first line the program prints, waiting at most two seconds.
    std::string FirstLine()
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            // Polling in 50 ms slices lets the deadline be checked even while no output arrives.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char ch;
            // Reading one byte at a time leaves nothing after the newline consumed. End-of-file or
            // an error ends the wait with an empty result.
            if (::read(stdout_, &ch, 1) != 1)
                break;
            if (ch == '\n')
                return line;
            line += ch;
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

// Returns at most count bytes, or fewer if the 2-second deadline passes first.
Bytes ReadBytes(int fd, std::size_t count)
{
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            std::uint8_t b;
            if (::read(fd, &b, 1) == 1)
                got.push_back(b);
        }
    }
    return got;
}

TEST(KvsimProgram, ServesTheChosenFamilyOnThePrintedSlave)
{
    KvsimProcess kvsim({"--family", "lyra", "--baud", "9600"});
    // The first printed line is the path the test then opens as the serial device. An empty line
    // means the program never printed one.
    const std::string path = kvsim.FirstLine();
    ASSERT_FALSE(path.empty());
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    // The port is put in raw mode at 9600 to match --baud. Any other rate would garble the bytes,
    // as the line tests show.
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    const Bytes ask = Cmd(0xEE);
    ASSERT_EQ(::write(fd, ask.data(), ask.size()), 6);
    // Lyra's product answer carries 6500 big-endian as 0x19 0x64, then the number 1.
    EXPECT_EQ(ReadBytes(fd, 6), Cmd(0xEE, 0x19, 0x64, 0x00, 0x01));
    ::close(fd);
}

}  // namespace
}  // namespace kvsim::test
