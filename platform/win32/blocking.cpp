// The GUI layer's handler before a thread blocks.
#include "blocking.h"

#include <atomic>

namespace kvwin32 {
namespace {

std::atomic<void (*)()> g_beforeBlocking{nullptr};

}  // namespace

void SetBeforeBlockingHandler(void (*handler)()) { g_beforeBlocking.store(handler, std::memory_order_release); }

void BeforeBlocking() {
  if (auto* handler = g_beforeBlocking.load(std::memory_order_acquire)) handler();
}

}  // namespace kvwin32
