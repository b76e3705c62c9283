// The fixture of kernel-mode tests: a fresh system root (with drive C), a virtual clock, a fresh layer,
// and a check at the end that no block with the driver's pool tag 'KVT2' is left.
//
//   class MyDriverTest : public kvplat::km::KmTest { ... };
//   TEST_F(MyDriverTest, ...) { clock().AdvanceMs(1000); ... }
#pragma once

#include <gtest/gtest.h>

#include "clock.h"
#include "failure.h"
#include "sysroot.h"
#include "testing.h"
#include "wdm.h"

namespace kvplat::km {

class KmTest : public ::testing::Test {
 protected:
  static constexpr ULONG kDriverTag = PoolTag("KVT2");

  void SetUp() override { ResetForTest(); }

  void TearDown() override {
    KeFlushQueuedDpcs();
    FlushWorkItems();
    EXPECT_EQ(LivePoolBlocks(kDriverTag), 0u) << "blocks with the driver's tag 'KVT2' were not freed";
    ResetForTest();
  }

  ScopedVirtualClock& clock() { return clock_; }

 private:
  ScopedSystemRoot root_;
  ScopedVirtualClock clock_;
};

}  // namespace kvplat::km
