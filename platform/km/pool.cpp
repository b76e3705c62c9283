// Pool allocation: tagged blocks, counted while they live, with failure injection for tests.
#include "pool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "failure.h"
#include "irql.h"
#include "km_internal.h"
#include "spare_nodes.h"
#include "testing.h"

namespace kvplat::km {
namespace {

struct Block {
  ULONG tag;
  POOL_TYPE type;
  SIZE_T size;
};

using LiveBlocks = std::unordered_map<void*, Block>;

struct Pool {
  std::mutex lock;  // guards everything below
  LiveBlocks live;
  // The entries of freed blocks, kept for the next allocations, so that neither allocating nor freeing
  // a block allocates or frees an entry of its own.
  kvplat::SpareNodes<LiveBlocks, 256> spareEntries;
  std::unordered_map<ULONG, std::size_t> liveByTag;  // a tag's count stays, at zero, once it was seen
  ULONG failCountdown = 0;  // the allocation that makes it reach zero fails; 0: none
  bool failAll = false;
  ULONG failTag = 0;        // 0: any tag
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

bool IsPaged(POOL_TYPE type) { return type == PagedPool || type == PagedPoolCacheAligned; }

std::string TagText(ULONG tag) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((tag >> shift) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return "'" + text + "'";
}

// With the pool lock held: whether this allocation is the one to fail.
bool ShouldFailLocked(Pool& pool, ULONG tag) {
  if (pool.failTag != 0 && pool.failTag != tag) return false;
  if (pool.failAll) return true;
  if (pool.failCountdown == 0) return false;
  return --pool.failCountdown == 0;
}

}  // namespace

std::size_t LivePoolBlocks(ULONG tag) {
  Pool& pool = ThePool();
  std::lock_guard guard(pool.lock);
  auto it = pool.liveByTag.find(tag);
  return it == pool.liveByTag.end() ? 0 : it->second;
}

std::size_t LivePoolBlocks() {
  Pool& pool = ThePool();
  std::lock_guard guard(pool.lock);
  return pool.live.size();
}

void FailNthPoolAllocation(ULONG n, ULONG tag) {
  Pool& pool = ThePool();
  std::lock_guard guard(pool.lock);
  pool.failCountdown = n;
  pool.failAll = false;
  pool.failTag = tag;
}

void FailAllPoolAllocations(ULONG tag) {
  Pool& pool = ThePool();
  std::lock_guard guard(pool.lock);
  pool.failCountdown = 0;
  pool.failAll = true;
  pool.failTag = tag;
}

void ResetPool() {
  Pool& pool = ThePool();
  std::lock_guard guard(pool.lock);
  for (auto& [p, block] : pool.live) std::free(p);
  pool.live.clear();
  pool.spareEntries.Clear();
  pool.liveByTag.clear();
  pool.failCountdown = 0;
  pool.failAll = false;
  pool.failTag = 0;
}

}  // namespace kvplat::km

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  using namespace kvplat::km;
  if (IsPaged(PoolType))
    AssertIrqlAtMost(APC_LEVEL, "ExAllocatePoolWithTag(PagedPool)");
  else
    AssertIrqlAtMost(DISPATCH_LEVEL, "ExAllocatePoolWithTag");
  Pool& pool = ThePool();
  std::lock_guard guard(pool.lock);
  if (ShouldFailLocked(pool, Tag)) return nullptr;
  void* p = std::malloc(NumberOfBytes ? NumberOfBytes : 1);
  if (!p) return nullptr;
  std::memset(p, 0xA5, NumberOfBytes);  // no block starts out zeroed by chance
  pool.spareEntries.Insert(pool.live, p, Block{Tag, PoolType, NumberOfBytes});
  ++pool.liveByTag[Tag];
  return p;
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
  return ExAllocatePoolWithTag(PoolType, NumberOfBytes, PoolTag("None"));
}

namespace {

void FreeBlock(PVOID P, const ULONG* tag, const char* routine) {
  using namespace kvplat::km;
  AssertIrqlAtMost(DISPATCH_LEVEL, routine);
  if (!P) {
    kvplat::ReportFailure(std::string(routine) + ": NULL block");
    return;
  }
  Pool& pool = ThePool();
  std::unique_lock lock(pool.lock);
  auto it = pool.live.find(P);
  if (it == pool.live.end()) {
    lock.unlock();
    kvplat::ReportFailure(std::string(routine) + ": block not allocated from the pool, or freed twice");
    return;
  }
  if (tag && *tag != it->second.tag) {
    const ULONG actual = it->second.tag;
    lock.unlock();
    kvplat::ReportFailure(std::string(routine) + ": block tagged " + TagText(actual) + " freed with tag " + TagText(*tag));
    return;
  }
  --pool.liveByTag[it->second.tag];
  pool.spareEntries.Take(pool.live, it);
  std::free(P);
}

}  // namespace

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) { FreeBlock(P, &Tag, "ExFreePoolWithTag"); }

VOID ExFreePool(PVOID P) { FreeBlock(P, nullptr, "ExFreePool"); }
