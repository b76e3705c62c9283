// A program of its own reaching a USB controller's stand-in through the Win32 layer: the configured
// parameter values, a touch-event wait completed by the control socket's touch, unplug with a wait
// pending and plug back; a faulty USB entry is named while the others run.
#include <gtest/gtest.h>

#include <fstream>

#include "machine_config.h"
#include "machine_process.h"
#include "sysroot.h"

namespace kvmachine::test {
namespace {

constexpr int kBeepFreq = 24;

constexpr const char* kUsbConfig =
    "[COM1]\nfamily = vega\n"
    "[USB1]\nkind = KVUVega_API\nnumber = 2\nvalue.24 = 1500\n"
    "[USB2]\nkind = KVUZeta_API\nnumber = 0\n";

class UsbE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(ConfigPath()) << kUsbConfig;
    machine_ = std::make_unique<MachineProcess>(root_.path().string());
    ASSERT_TRUE(machine_->WaitFor("kvmachine: ready")) << machine_->SeenText();
    client_ = std::make_unique<ChildProcess>(std::vector<std::string>{KVE2E_CLIENT_PATH});
  }

  std::string Ask(const std::string& line) { return client_->Ask(line).value_or("no answer"); }
  std::string Ctl(std::vector<std::string> words) { return machine_->Ctl(std::move(words)); }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<MachineProcess> machine_;
  std::unique_ptr<ChildProcess> client_;
};

TEST_F(UsbE2eTest, AClientReadsTheConfiguredValueAndItsWaitIsCompletedByTouch) {
  EXPECT_NE(machine_->SeenText().find("[USB2]: unknown kind 'KVUZeta_API'"), std::string::npos) << machine_->SeenText();
  const std::string status = Ctl({"status"});
  EXPECT_NE(status.find("COM1 vega sim Mouse running"), std::string::npos) << status;
  EXPECT_NE(status.find("USB1 KVUVega_API2 usb plugged"), std::string::npos) << status;
  EXPECT_EQ(status.find("USB2"), std::string::npos) << status;

  ASSERT_EQ(Ask("open KVUVega_API2"), "ok");
  EXPECT_EQ(Ask("get " + std::to_string(kBeepFreq)), "ok 1500");
  EXPECT_EQ(Ask("wait"), "pending");
  EXPECT_EQ(Ctl({"touch", "USB1", "0x5"}), "ok touch 0x5 on USB1\n");
  EXPECT_EQ(Ask("result 5000"), "ok 5");

  // Unplugged with a wait pending: the wait fails, the name goes, a touch is refused; plugged back with
  // the configured values.
  EXPECT_EQ(Ask("wait"), "pending");
  EXPECT_EQ(Ctl({"unplug", "USB1"}), "ok USB1 unplugged\n");
  const std::string result = Ask("result 5000");
  EXPECT_EQ(result.rfind("error ", 0), 0u) << result;
  EXPECT_NE(Ctl({"status"}).find("USB1 KVUVega_API2 usb unplugged"), std::string::npos);
  EXPECT_EQ(Ctl({"touch", "USB1", "3"}), "error: [USB1]: unplugged\n");
  EXPECT_EQ(Ask("close"), "ok");
  EXPECT_EQ(Ask("open KVUVega_API2").rfind("error ", 0), 0u) << "the link is gone";

  EXPECT_EQ(Ctl({"plug", "USB1"}), "ok USB1 plugged\n");
  ASSERT_EQ(Ask("open KVUVega_API2"), "ok");
  EXPECT_EQ(Ask("get " + std::to_string(kBeepFreq)), "ok 1500");
  EXPECT_EQ(Ask("close"), "ok");
  EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
}

}  // namespace
}  // namespace kvmachine::test
