// kvprimsel as a process beside kvmachine on a fresh root: three USB Vega stand-ins, a touch through the
// control socket selects one, and the id reaches the registry and every controller; a second kvprimsel
// started meanwhile ends at once. On an X server of the test's own, the box that tells the id is a real
// window, closed by a touch of the serial Vega on its OK button.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "bus_collector.h"
#include "machine_config.h"
#include "machine_process.h"
#include "pointer.h"
#include "screen_user.h"
#include "sysroot.h"
#include "windows.h"
#include "x_display.h"
#include "x_screen.h"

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

// The value the tool records, when there is one.
std::optional<DWORD> MainDeviceId() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\kvtchdrv\\Parameters", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD value = 0;
  DWORD size = sizeof(value);
  const bool read = RegQueryValueExW(key, L"MainDeviceID", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
                    ERROR_SUCCESS;
  RegCloseKey(key);
  if (!read) return std::nullopt;
  return value;
}

class PrimselE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    StartMachine(kConfig);
  }

  void StartMachine(const std::string& config) {
    std::ofstream(ConfigPath()) << config;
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

  EXPECT_EQ(MainDeviceId(), 13u);
  for (const char* name : {"USB1", "USB2", "USB3"}) {
    const std::string reply = machine_->Ctl({"usb", name});
    EXPECT_NE(reply.find(" 0x223DDC 13\n"), std::string::npos) << name << ": " << reply;
    EXPECT_NE(reply.find(" waits 0\n"), std::string::npos) << name << ": " << reply;
  }
  EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
}

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// The USB controllers beside the serial Vega of COM1, a serial mouse that moves the system pointer.
class PrimselUnderXE2eTest : public PrimselE2eTest {
 protected:
  void SetUp() override {
    screen_ = std::make_unique<ScopedScreen>(Screen::kX, kScreenWidth, kScreenHeight);
    ASSERT_TRUE(screen_->Ready()) << screen_->Error();
    std::ofstream(root_.path() / "display.ini")
        << "[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=1024\nHeight=768\nPrimary=1\n";
    ASSERT_TRUE(CalibrateCom1Exactly());
    StartMachine(std::string("[COM1]\nfamily = vega\n") + kConfig);
    bus_ = std::make_unique<BusCollector>();
    ASSERT_TRUE(bus_->Connect());
  }

  std::unique_ptr<ScopedScreen> screen_;
  std::unique_ptr<BusCollector> bus_;
};

TEST_F(PrimselUnderXE2eTest, TheBoxTellingTheIdIsClosedByATouchOnItsOkButton) {
  ChildProcess tool({KVPRIMSEL_PATH});
  ASSERT_TRUE(tool.Started());
  const std::optional<Seen> prompt = WaitShown("KVPRIMSEL", "Korvanta");
  ASSERT_TRUE(prompt) << tool.SeenText();
  Keep(prompt->picture, "x-primsel-prompt");
  EXPECT_EQ(prompt->rect.right - prompt->rect.left, kScreenWidth);
  EXPECT_EQ(prompt->rect.bottom - prompt->rect.top, kScreenHeight);
  for (const char* name : {"USB1", "USB2", "USB3"}) AwaitUsb(name, OneWaitPending);

  // A finger on the controller at 3, down and lifted: the lift selects it.
  EXPECT_EQ(machine_->Ctl({"touch", "USB3", "1"}), "ok touch 1 on USB3\n");
  AwaitUsb("USB3", [](const std::string& reply) { return OneWaitPending(reply) && Count(reply, " 0x223C48") == 2; });
  EXPECT_EQ(machine_->Ctl({"touch", "USB3", "0"}), "ok touch 0 on USB3\n");

  const std::optional<Seen> box = WaitShownOnXScreen("#32770", "Korvanta", "x-screen-primsel-box");
  ASSERT_TRUE(box) << tool.SeenText();
  Keep(box->picture, "x-primsel-box-before");
  // The id is recorded before the box shows, and the prompt is hidden under it.
  EXPECT_EQ(MainDeviceId(), 13u);
  EXPECT_NE(kvwin32::PointerWindowFromPoint(POINT{5, 5}), prompt->hwnd);
  // Headless the box would print itself: here it is only on the screen.
  EXPECT_EQ(tool.SeenText().find("Main Device ID is"), std::string::npos) << tool.SeenText();
  // The message above its button.
  EXPECT_GE(TextRows(box->picture).size(), 2u);
  const std::optional<QPoint> ok = OkButtonOf(*box);
  ASSERT_TRUE(ok);
  // The box stays until it is answered.
  EXPECT_EQ(FindWindowA("#32770", "Korvanta"), box->hwnd);
  ASSERT_TRUE(TapCom1(*machine_, *bus_, *ok, kScreenWidth, kScreenHeight));

  EXPECT_TRUE(Eventually([] { return FindWindowA("#32770", "Korvanta") == nullptr; })) << tool.SeenText();
  // A second after the box, the tool closes its prompt and ends.
  EXPECT_EQ(ExitCode(tool.Wait()), 0) << tool.SeenText();
  EXPECT_EQ(FindWindowA("KVPRIMSEL", nullptr), nullptr);
  for (const char* name : {"USB1", "USB2", "USB3"}) {
    const std::string reply = machine_->Ctl({"usb", name});
    EXPECT_NE(reply.find(" 0x223DDC 13\n"), std::string::npos) << name << ": " << reply;
    EXPECT_NE(reply.find(" waits 0\n"), std::string::npos) << name << ": " << reply;
  }
  bus_.reset();
  EXPECT_EQ(machine_->Stop(), 0) << machine_->SeenText();
}

}  // namespace
}  // namespace kvmachine::test
