// kvprimsel as a process beside kvmachine on a fresh root: three USB Vega stand-ins, a touch through the
// control socket selects one, and the id reaches the registry and every controller; a second kvprimsel
// started meanwhile ends at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "machine_config.h"
#include "machine_process.h"
#include "sysroot.h"
#include "windows.h"

namespace kvmachine::test {
namespace {

constexpr const char* kConfig =
    "[USB1]\nkind = KVUVega_API\nnumber = 0\nvalue.16 = 10\n"
    "[USB2]\nkind = KVUVega_API\nnumber = 1\nvalue.16 = 11\n"
    "[USB3]\nkind = KVUVega_API\nnumber = 3\nvalue.16 = 13\n";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class PrimselE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::ofstream(ConfigPath()) << kConfig;
    machine_ = std::make_unique<MachineProcess>(root_.path().string());
    ASSERT_TRUE(machine_->WaitFor("kvmachine: ready")) << machine_->SeenText();
  }

  // Polls ctl usb until its reply satisfies done; the last reply.
  std::string AwaitUsb(const std::string& name, const std::function<bool(const std::string&)>& done) {
    const auto deadline = Clock::now() + kLimit;
    std::string reply;
    do {
      reply = machine_->Ctl({"usb", name});
      if (done(reply)) return reply;
      std::this_thread::yield();
    } while (Clock::now() < deadline);
    ADD_FAILURE() << reply;
    return reply;
  }
  static bool OneWaitPending(const std::string& reply) { return reply.find(" waits 1\n") != std::string::npos; }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<MachineProcess> machine_;
};

TEST_F(PrimselE2eTest, ATouchOnTheThirdControllerRecordsItsIdEverywhere) {
  ChildProcess tool({KVPRIMSEL_PATH});
  ASSERT_TRUE(tool.Started());
  for (const char* name : {"USB1", "USB2", "USB3"}) AwaitUsb(name, OneWaitPending);

  ChildProcess second({KVPRIMSEL_PATH});
  EXPECT_EQ(ExitCode(second.Wait()), 1) << second.SeenText();

  EXPECT_EQ(machine_->Ctl({"touch", "USB3", "1"}), "ok touch 1 on USB3\n");
  // The press selects nothing: the worker waits again.
  AwaitUsb("USB3", [](const std::string& reply) { return OneWaitPending(reply) && Count(reply, " 0x223C48") == 2; });
  EXPECT_EQ(machine_->Ctl({"touch", "USB3", "0"}), "ok touch 0 on USB3\n");

  EXPECT_TRUE(tool.WaitFor("Main Device ID is : 13")) << tool.SeenText();
  EXPECT_EQ(ExitCode(tool.Wait()), 0) << tool.SeenText();

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\kvtchdrv\\Parameters", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD value = 0;
  DWORD size = sizeof(value);
  EXPECT_EQ(RegQueryValueExW(key, L"MainDeviceID", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 13u);
  RegCloseKey(key);
  for (const char* name : {"USB1", "USB2", "USB3"}) {
    const std::string reply = machine_->Ctl({"usb", name});
    EXPECT_NE(reply.find(" 0x223DDC 13\n"), std::string::npos) << name << ": " << reply;
    EXPECT_NE(reply.find(" waits 0\n"), std::string::npos) << name << ": " << reply;
  }
  EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
}

}  // namespace
}  // namespace kvmachine::test
