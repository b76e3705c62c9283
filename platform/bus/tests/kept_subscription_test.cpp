// The kept subscription with a publisher of this process stopped and started again, as a machine that
// restarts: it comes back by itself, and a connection after the first attempt first hears of the
// interfaces present then.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "bus.h"
#include "../../tests/line_queue.h"
#include "sysroot.h"

namespace kvplat::bus {
namespace {

const Guid kClassA{0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x01}};

// Waits for a state another thread brings about; false after a long bound (a broken test, not a timing).
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class KeptSubscriptionTest : public ::testing::Test {
 protected:
  // A kept subscription to interface events that lands them in inbox_, retrying every few milliseconds.
  std::unique_ptr<KeptSubscription> Keep() {
    SubscriberCallbacks cb;
    cb.onInterface = [this](const Guid& g, const std::string& link, bool arrival) {
      inbox_.Add(std::string(arrival ? "arrival " : "removal ") + (g == kClassA ? "A " : "? ") + link);
    };
    KeptSubscriptionOptions options;
    options.resumeTopics = kTopicPresentInterfaces;
    options.retryEvery = std::chrono::milliseconds(20);
    return std::make_unique<KeptSubscription>(kTopicInterfaces, cb, options);
  }

  ScopedSystemRoot root_;
  kvtest::LineQueue inbox_;
};

TEST_F(KeptSubscriptionTest, ComesBackAfterThePublisherRestartedAndHearsWhatIsThereNow) {
  auto first = std::make_unique<Publisher>();
  ASSERT_TRUE(first->Start());
  first->InterfaceArrival(kClassA, "L0");
  auto kept = Keep();
  kept->Start();
  ASSERT_TRUE(kept->Connected());
  // The first connection is made with the program's own view of the present: nothing is repeated.
  first->InterfaceArrival(kClassA, "L1");
  EXPECT_EQ(inbox_.Next(), "arrival A L1");

  first.reset();
  ASSERT_TRUE(Eventually([&] { return !kept->Connected(); }));
  Publisher second;
  ASSERT_TRUE(second.Start());
  // Announced while the subscription was away, or just after it came back: heard once either way.
  second.InterfaceArrival(kClassA, "L2");
  ASSERT_TRUE(Eventually([&] { return kept->Connected(); }));
  EXPECT_EQ(inbox_.Next(), "arrival A L2");
  second.InterfaceRemoval(kClassA, "L2");
  EXPECT_EQ(inbox_.Next(), "removal A L2");
  EXPECT_TRUE(inbox_.Empty());
}

TEST_F(KeptSubscriptionTest, StartedBeforeThePublisherConnectsOnceItRuns) {
  auto kept = Keep();
  kept->Start();
  EXPECT_FALSE(kept->Connected());
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  pub.InterfaceArrival(kClassA, "L0");
  ASSERT_TRUE(Eventually([&] { return kept->Connected(); }));
  EXPECT_EQ(inbox_.Next(), "arrival A L0");
  pub.InterfaceArrival(kClassA, "L1");
  EXPECT_EQ(inbox_.Next(), "arrival A L1");
}

TEST_F(KeptSubscriptionTest, StopEndsTheConnectionAndAStartBeginsAnew) {
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  pub.InterfaceArrival(kClassA, "L0");
  auto kept = Keep();
  kept->Start();
  ASSERT_TRUE(Eventually([&] { return pub.SubscriberCount() == 1; }));
  kept->Stop();
  EXPECT_FALSE(kept->Connected());
  ASSERT_TRUE(Eventually([&] { return pub.SubscriberCount() == 0; }));
  kept->Start();
  ASSERT_TRUE(kept->Connected());
  pub.InterfaceArrival(kClassA, "L1");
  EXPECT_EQ(inbox_.Next(), "arrival A L1");
}

TEST_F(KeptSubscriptionTest, LeaveKeepsTheConnectionAndNeverStartsAgain) {
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  auto kept = Keep();
  kept->Start();
  kept->Leave();
  EXPECT_TRUE(kept->Connected());
  pub.InterfaceArrival(kClassA, "L1");
  EXPECT_EQ(inbox_.Next(), "arrival A L1");
  kept->Stop();
  kept->Start();
  EXPECT_FALSE(kept->Connected());
}

}  // namespace
}  // namespace kvplat::bus
