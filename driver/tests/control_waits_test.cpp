// Control device: the touch-event wait with its one-second store, the raw-packet waits, cancellation
// and the teardown, on the virtual clock.
#include <atomic>
#include <thread>

#include "control_fixture.h"
#include "km_fixture.h"
#include "kvtest.h"

namespace {

using kvtest::AsU32;
using Bytes = std::vector<UCHAR>;

// Control codes for the three waits the tests send. Each wait is parked on its own list until a
// signal, a cancel or the teardown ends it.
constexpr ULONG kWaitTouchEvent = 18;
constexpr ULONG kWaitRawPacket = 81;
constexpr ULONG kWaitRawPacket1 = 97;

// Each test gets a fresh extension with the Vega model code, marked started, and a control device
// over it. TearDown counts live IRPs only after Destroy, so every request a test leaves behind
// must be ended by Destroy or that check fails.
class WaitTest : public kvplat::km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    extension_ = kvtest::MakeExtension();
    ext().ModelCode = KV_MODEL_CODE_VEGA;
    ext().Started = 1;
    // ASSERT_NO_FATAL_FAILURE stops SetUp when Create fails one of its own assertions, so no test
    // body runs against a half-built device.
    ASSERT_NO_FATAL_FAILURE(device_.Create(extension_.get()));
  }
  void TearDown() override {
    device_.Destroy();
    EXPECT_EQ(kvplat::km::LiveIrps(), 0u);
    KmTest::TearDown();
  }

  KV_DEVICE_EXTENSION& ext() { return *extension_; }
  kvtest::ControlDevice& device() { return device_; }
  // Sends a request with empty input. Length 4 fits the 32-bit touch code, while the raw-packet
  // waits are sent with 5 or more bytes to hold a packet.
  kvplat::km::IoRequestPtr Wait(ULONG index = kWaitTouchEvent, ULONG length = 4) {
    return device_.Send(index, {}, length);
  }
  // A finished touch wait must report success, exactly 4 bytes and the code itself. The ASSERT
  // returns before Status or Output is read from a request that is still pending.
  static void ExpectCode(const kvplat::km::IoRequestPtr& r, ULONG code) {
    ASSERT_TRUE(r->Done());
    EXPECT_EQ(r->Status().Status, STATUS_SUCCESS);
    EXPECT_EQ(r->Status().Information, 4u);
    EXPECT_EQ(AsU32(r->Output()), code);
  }
  // True only when none of the three wait lists holds a request. The tests use it to show that
  // both completion and cancellation unlink the request.
  bool ListsEmpty() {
    return IsListEmpty(&ext().TouchEventWaits) && IsListEmpty(&ext().RawPacketWaits) &&
           IsListEmpty(&ext().RawPacket1Waits);
  }

 private:
  std::unique_ptr<KV_DEVICE_EXTENSION> extension_;
  kvtest::ControlDevice device_;
};

TEST_F(WaitTest, StoredCodeWithinOneSecondThenPending) {
  KvSignalTouchEvent(&ext(), 1);
  // 999 ms is the last whole millisecond inside the one-second store. The AdvanceMs(1000) below
  // shows the code is gone at exactly one second.
  clock().AdvanceMs(999);
  ExpectCode(Wait(), 1);
  auto again = Wait();
  EXPECT_FALSE(again->Done()) << "the code was taken";
  // Cancelled so this wait does not take the next code signalled below.
  again->Cancel();

  // Code 0 is a real code, distinct from KV_NO_TOUCH_EVENT, so it is stored and then expires.
  KvSignalTouchEvent(&ext(), 0);
  clock().AdvanceMs(1000);
  EXPECT_EQ(ext().StoredEventCode, KV_NO_TOUCH_EVENT);
  auto late = Wait();
  EXPECT_FALSE(late->Done());
  // With a wait pending, the signal completes that wait directly instead of storing the code.
  KvSignalTouchEvent(&ext(), 3);
  ExpectCode(late, 3);
  EXPECT_EQ(ext().StoredEventCode, KV_NO_TOUCH_EVENT) << "a code that found a wait is not stored";
}

// Code 1 at 0 ms would expire at 1000, code 0 at 600 ms expires at 1600. At 1200 ms only code 0 is
// within its second, so it is the one still stored.
TEST_F(WaitTest, NewerCodeReplacesAndRestartsTheSecond) {
  KvSignalTouchEvent(&ext(), 1);
  clock().AdvanceMs(600);
  KvSignalTouchEvent(&ext(), 0);
  clock().AdvanceMs(600);  // the first code's second has passed, the newer one's has not
  EXPECT_EQ(ext().StoredEventCode, 0u);
  ExpectCode(Wait(), 0);
}

// A DPC of an earlier arming that runs after a newer code was stored leaves that code.
TEST_F(WaitTest, StaleExpiryLeavesANewerCode) {
  KvSignalTouchEvent(&ext(), 1);
  clock().AdvanceMs(700);
  KvSignalTouchEvent(&ext(), 2);
  // The DPC is called directly, with no timer firing, as the first arming's expiry arriving late.
  // Code 2 was stored 0 ms earlier, so it has not had its full second and is left in place.
  KvEventExpiryDpc(&ext().EventExpiryDpc, &ext(), nullptr, nullptr);
  EXPECT_EQ(ext().StoredEventCode, 2u);
}

// Two handles each park one touch wait. A single signal completes both with the same code and
// leaves every list empty.
TEST_F(WaitTest, TwoWaitersGetTheSameCode) {
  PFILE_OBJECT second = device().Open();
  auto a = Wait();
  auto b = device().Send(kWaitTouchEvent, {}, 4, second);
  EXPECT_FALSE(a->Done());
  KvSignalTouchEvent(&ext(), 1);
  ExpectCode(a, 1);
  ExpectCode(b, 1);
  EXPECT_TRUE(ListsEmpty());
  kvplat::km::CloseDevice(second);
}

TEST_F(WaitTest, CancelCompletesWithCancelled) {
  // Cancel returning true shows the request was still pending and cancellable. It then ends with
  // STATUS_CANCELLED and 0 bytes.
  for (ULONG index : {kWaitTouchEvent, kWaitRawPacket, kWaitRawPacket1}) {
    auto w = Wait(index, 5);
    ASSERT_FALSE(w->Done()) << index;
    EXPECT_TRUE(w->Cancel()) << index;
    EXPECT_EQ(w->Status().Status, STATUS_CANCELLED) << index;
    EXPECT_EQ(w->Status().Information, 0u) << index;
  }
  EXPECT_TRUE(ListsEmpty());
}

TEST_F(WaitTest, ClosingTheHandleCancelsItsWaits) {
  PFILE_OBJECT other = device().Open();
  auto w = device().Send(kWaitTouchEvent, {}, 4, other);
  // Closing the handle alone ends its wait. No Cancel call is made, yet the request is already
  // complete when CloseDevice returns.
  kvplat::km::CloseDevice(other);
  EXPECT_EQ(w->Status().Status, STATUS_CANCELLED);
  EXPECT_TRUE(ListsEmpty());
}

TEST_F(WaitTest, TeardownFailsPendingAndLaterWaits) {
  auto touch = Wait();
  auto raw0 = Wait(kWaitRawPacket, 5);
  auto raw1 = Wait(kWaitRawPacket1, 5);
  KvSignalTouchEvent(&ext(), 1);
  ExpectCode(touch, 1);
  // The touch wait is re-armed after its completion, so the teardown finds one touch wait and two
  // raw waits pending.
  touch = Wait();
  device().Teardown();
  for (const auto& w : {touch, raw0, raw1}) EXPECT_EQ(w->Status().Status, STATUS_CANCELLED);
  EXPECT_TRUE(ListsEmpty());
  // Waits sent after the teardown complete at once with STATUS_CANCELLED instead of being parked
  // on a list.
  for (ULONG index : {kWaitTouchEvent, kWaitRawPacket, kWaitRawPacket1}) {
    EXPECT_EQ(Wait(index, 5)->Status().Status, STATUS_CANCELLED) << index;
  }
  // A touch after the teardown stores nothing and arms no timer.
  KvSignalTouchEvent(&ext(), 1);
  EXPECT_EQ(ext().StoredEventCode, KV_NO_TOUCH_EVENT);
}

TEST_F(WaitTest, TeardownCancelsTheExpiryTimer) {
  KvSignalTouchEvent(&ext(), 1);
  device().Teardown();
  ext().StoredEventCode = 2;  // were the timer still armed, its DPC would clear this a second later
  ext().StoredEventTime = 0;
  // 2000 ms covers the one-second expiry twice over, so an armed timer's DPC would have run by
  // now.
  clock().AdvanceMs(2000);
  EXPECT_EQ(ext().StoredEventCode, 2u);
}

// Two waits on the raw list for channel 0 get the same packet, and the channel-1 wait stays
// pending. A packet that finds no wait is dropped, so a wait sent afterwards pends.
TEST_F(WaitTest, RawPacketsCompleteTheirOwnList) {
  auto a = Wait(kWaitRawPacket, 5);
  auto b = Wait(kWaitRawPacket, 8);
  auto c = Wait(kWaitRawPacket1, 5);
  const UCHAR packet[5] = {0x70, 1, 2, 3, 4};
  KvCompleteRawPacketWaits(&ext(), 0, packet);
  for (const auto& w : {a, b}) {
    ASSERT_TRUE(w->Done());
    // The 8-byte wait also gets 5 bytes: the packet's length, not the buffer's.
    EXPECT_EQ(w->Status().Information, 5u);
    EXPECT_EQ(w->Output(), (Bytes{0x70, 1, 2, 3, 4}));
  }
  EXPECT_FALSE(c->Done());
  KvCompleteRawPacketWaits(&ext(), 0, packet);  // none waits: nothing kept
  auto d = Wait(kWaitRawPacket, 5);
  EXPECT_FALSE(d->Done());
}

// Cancels racing the touch events and the teardown: each request completes exactly once and nothing
// stays linked.
TEST_F(WaitTest, CancelRacingSignalAndTeardown) {
  // Fifty rounds of eight waits, alternating touch and raw channel 0. One thread cancels all of
  // them while this thread signals. The callback count must end at exactly 8, so each request
  // completes once, either with success or cancelled.
  for (int round = 0; round < 50; ++round) {
    std::vector<kvplat::km::IoRequestPtr> waits;
    for (int i = 0; i < 8; ++i) waits.push_back(Wait(i % 2 ? kWaitTouchEvent : kWaitRawPacket, 5));
    std::atomic<int> completions{0};
    for (auto& w : waits) w->SetCompletionCallback([&] { ++completions; });
    std::thread canceller([&] {
      for (auto& w : waits) w->Cancel();
    });
    const UCHAR packet[5] = {0x70, 1, 2, 3, 4};
    KIRQL oldIrql;
    // The signals run at DISPATCH_LEVEL while the other thread cancels concurrently.
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    KvSignalTouchEvent(&ext(), 1);
    KvCompleteRawPacketWaits(&ext(), 0, packet);
    KeLowerIrql(oldIrql);
    canceller.join();
    EXPECT_EQ(completions.load(), 8);
    for (auto& w : waits) {
      ASSERT_TRUE(w->Done());
      const NTSTATUS s = w->Status().Status;
      EXPECT_TRUE(s == STATUS_SUCCESS || s == STATUS_CANCELLED);
    }
    EXPECT_TRUE(ListsEmpty());
    // The touch signal may have found every touch wait already cancelled and stored its code.
    // Clearing it keeps the next round's waits from completing at once with that old code.
    ext().StoredEventCode = KV_NO_TOUCH_EVENT;
  }
  // Last race: eight channel-1 waits cancelled while the teardown runs. Whichever side reaches a
  // request first ends it, and both sides end it with STATUS_CANCELLED.
  std::vector<kvplat::km::IoRequestPtr> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(Wait(kWaitRawPacket1, 5));
  std::thread canceller([&] {
    for (auto& w : waits) w->Cancel();
  });
  device().Teardown();
  canceller.join();
  for (auto& w : waits) EXPECT_EQ(w->Status().Status, STATUS_CANCELLED);
  EXPECT_TRUE(ListsEmpty());
}

}  // namespace
