// The pseudo-terminal server talking to a termios client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kvsim/pty_server.h"
#include "sim_test_util.h"

namespace kvsim::test {
namespace {

class Client {
public:
    explicit Client(const std::string& path) { fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY); }
    ~Client()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }

    void SetBaud(speed_t speed)
    {
        termios t{};
        ASSERT_EQ(::tcgetattr(fd_, &t), 0);
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &t), 0);
    }

    void Write(const Bytes& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    // Reads until `count` bytes arrived or two seconds passed.
    Bytes Read(std::size_t count)
    {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                std::uint8_t buffer[64];
                const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
                if (n > 0)
                    got.insert(got.end(), buffer, buffer + n);
            }
        }
        return got;
    }

private:
    int fd_ = -1;
};

class PtyTest : public ::testing::Test {
protected:
    void Start(ControllerConfig config, PtyServer::Options options = {})
    {
        controller_.emplace(config);
        server_.emplace(*controller_, options);
        std::string error;
        ASSERT_TRUE(server_->Open(&error)) << error;
        thread_ = std::thread([this] { server_->Serve(stop_); });
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void TearDown() override { Stop(); }

    std::optional<Controller> controller_;
    std::optional<PtyServer> server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(PtyTest, AnswersACommandAtTheRateTheClientSet)
{
    Start(ControllerConfig::For(Family::Vega));
    Client client(server_->SlavePath());
    ASSERT_TRUE(client.Ok());
    client.SetBaud(B19200);
    client.Write(Cmd(0xEE));
    EXPECT_EQ(client.Read(6), Cmd(0xEE, 0x17, 0x70, 0x00, 0x06));
}

TEST(PtyServerSteps, IgnoresBytesWrittenAtAnotherRate)
{
    // The server's rounds run on this thread, between the client's actions.
    Controller controller(ControllerConfig::For(Family::Nash));  // 9600
    PtyServer server(controller, {});
    std::string error;
    ASSERT_TRUE(server.Open(&error)) << error;
    Client client(server.SlavePath());
    ASSERT_TRUE(client.Ok());
    client.SetBaud(B19200);
    client.Write(Nash(0xF0));
    server.Step(1, 1000);
    client.SetBaud(B9600);
    client.Write(Nash(0xF2));
    server.Step(2, 1000);
    EXPECT_EQ(client.Read(5), Nash(0xF2, 0xD9, 10, 2, 0x25));
    EXPECT_EQ(controller.Frames().size(), 1u);
    EXPECT_TRUE(controller.Log().front().garbled);
}

// Nobody reads the terminal while a finger stays down: once the terminal's buffer is full, a round
// drops what does not fit instead of blocking, so every round, and a stop, ends. A reader that comes
// later gets the bytes the terminal kept.
TEST(PtyServerSteps, ARoundEndsWhenNobodyReads)
{
    Controller controller(ControllerConfig::For(Family::Vega));
    PtyServer server(controller, {});
    std::string error;
    ASSERT_TRUE(server.Open(&error)) << error;
    controller.TouchDown(0, {0.5, 0.5});
    std::uint64_t now = 0;
    for (int round = 0; round < 8; ++round) {
        now += 30000;  // half a minute of reports per round, more than the terminal holds
        server.Step(now, 0);
    }
    EXPECT_GT(server.DroppedBytes(), 0u);

    Client client(server.SlavePath());
    ASSERT_TRUE(client.Ok());
    EXPECT_EQ(client.Read(6).size(), 6u);
}

TEST_F(PtyTest, FixedRateOverridesTheTerminal)
{
    PtyServer::Options options;
    options.fixedBaud = 38400;
    Start(ControllerConfig::For(Family::Atik), options);
    Client client(server_->SlavePath());
    ASSERT_TRUE(client.Ok());
    client.SetBaud(B9600);
    client.Write(Cmd(0xF0));
    EXPECT_EQ(client.Read(6), Cmd(0xF0));
}

}  // namespace
}  // namespace kvsim::test
