// Device notifications across processes: a program registered for interface changes beside a machine
// that is stopped and started again.
#include <gtest/gtest.h>

#include "machine_process.h"
#include "sysroot.h"

namespace kvmachine::test {
namespace {

TEST(NotifyE2eTest, ARegisteredProgramHearsTheMachineAgainAfterItRestarted) {
  kvplat::ScopedSystemRoot root;
  auto machine = std::make_unique<MachineProcess>(root.path().string());
  ASSERT_TRUE(machine->WaitFor("kvmachine: ready")) << machine->SeenText();
  ChildProcess peer({KV_NOTIFY_PEER_PATH});
  ASSERT_TRUE(peer.WaitFor("ready")) << peer.SeenText();
  EXPECT_OK(machine->Ctl({"unplug", "COM1"}));
  const auto removal = peer.WaitFor("removal ");
  ASSERT_TRUE(removal) << peer.SeenText();
  const std::string link = removal->substr(std::string("removal ").size());

  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
  machine = std::make_unique<MachineProcess>(root.path().string());
  ASSERT_TRUE(machine->WaitFor("kvmachine: ready")) << machine->SeenText();
  // The new machine announced COM1 at its start, whether or not the program was back by then.
  EXPECT_TRUE(peer.WaitFor("arrival " + link)) << peer.SeenText();
  EXPECT_OK(machine->Ctl({"unplug", "COM1"}));
  EXPECT_TRUE(peer.WaitFor("removal " + link)) << peer.SeenText();
  EXPECT_EQ(machine->Stop(), 0) << machine->SeenText();
}

}  // namespace
}  // namespace kvmachine::test
