// Helpers of the protocol tests: a device extension set up as AddDevice leaves it for the protocol, and
// frame building.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "km_fixture.h"
#include "kvtest.h"

namespace kvtest {

using Bytes = std::vector<UCHAR>;

// Five bytes and their checksum.
inline Bytes Frame6(UCHAR b0, UCHAR b1, UCHAR b2, UCHAR b3, UCHAR b4) {
  Bytes frame{b0, b1, b2, b3, b4, 0};
  frame[5] = KvChecksum(frame.data());
  return frame;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every queued response's bytes, oldest first, leaving the queue empty.
inline std::vector<Bytes> DrainResponses(KV_DEVICE_EXTENSION& extension) {
  std::vector<Bytes> responses;
  while (PKV_RESPONSE response = KvPopResponse(&extension)) {
    responses.emplace_back(response->Bytes, response->Bytes + 6);
    ExFreePoolWithTag(response, KV_POOL_TAG);
  }
  return responses;
}

// A kernel-mode test with one device extension of a given family, its protocol fields initialised.
class ProtocolTest : public kvplat::km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    extension_ = MakeExtension();
    KvInitProtocol(extension_.get());
    KvInitTouchProcessing(extension_.get());
    KvInitContacts(extension_.get());
    KvInitControlWaits(extension_.get());
  }
  void TearDown() override {
    KvCancelTouchTimers(extension_.get());
    KvFailPendingWaits(extension_.get());
    KvFreeContacts(extension_.get());
    KeFlushQueuedDpcs();
    KvFlushResponses(extension_.get());
    EXPECT_EQ(kvplat::km::LivePoolBlocks(KV_POOL_TAG), 0u);
    KmTest::TearDown();
  }

  KV_DEVICE_EXTENSION& ext() { return *extension_; }
  KV_SAMPLE& sample() { return extension_->CurrentSample; }

  // Feeds the bytes; returns the indexes of the bytes at which a packet was complete.
  std::vector<size_t> Feed(const Bytes& bytes) {
    std::vector<size_t> complete;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (KvParseByte(extension_.get(), &extension_->CurrentSample, bytes[i])) complete.push_back(i);
    }
    return complete;
  }

 private:
  std::unique_ptr<KV_DEVICE_EXTENSION> extension_;
};

}  // namespace kvtest
