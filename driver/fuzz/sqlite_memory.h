// SQLite's memory for a fuzz target: blocks kept for reuse in size classes instead of going back to
// the sanitizer's allocator. The registry store in memory allocates and frees page-sized blocks for
// every transaction (its journal and page copies); under AddressSanitizer each of those comes from
// fresh, poisoned and quarantined memory, which cost more than the rest of a request. SQLite is not
// instrumented, so nothing is lost in what the sanitizers see of our own code.
//
// RecyclingSqliteMemory::Install() must run before SQLite is first used (LLVMFuzzerInitialize).
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kvfuzz {

class RecyclingSqliteMemory {
 public:
  static void Install() {
    static sqlite3_mem_methods methods = {&Malloc, &Free, &Realloc, &Size, &Roundup, &Init, &Shutdown, nullptr};
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) std::abort();
  }

 private:
  static constexpr int kClasses = 24;        // 16 bytes to 128 MiB
  static constexpr std::size_t kHeader = 16;  // the class index, keeping the block 16-byte aligned

  struct Pool {
    std::mutex lock;
    std::array<std::vector<void*>, kClasses> spare;  // blocks (their headers) free for reuse, per class
  };
  static Pool& ThePool() {
    static Pool* pool = new Pool;  // never destroyed: SQLite may free blocks at exit
    return *pool;
  }

  static int ClassOf(std::size_t size) {
    int c = 0;
    while ((std::size_t{16} << c) < size) ++c;
    return c;
  }
  static std::size_t ClassSize(int c) { return std::size_t{16} << c; }

  static void* Malloc(int n) {
    if (n <= 0) return nullptr;
    const int c = ClassOf(static_cast<std::size_t>(n));
    if (c >= kClasses) return nullptr;
    void* block = nullptr;
    {
      Pool& pool = ThePool();
      std::lock_guard guard(pool.lock);
      if (!pool.spare[c].empty()) {
        block = pool.spare[c].back();
        pool.spare[c].pop_back();
      }
    }
    if (!block) block = std::malloc(kHeader + ClassSize(c));
    if (!block) return nullptr;
    *static_cast<std::int64_t*>(block) = c;
    return static_cast<char*>(block) + kHeader;
  }
  static int ClassOfBlock(void* p) { return static_cast<int>(*reinterpret_cast<std::int64_t*>(static_cast<char*>(p) - kHeader)); }
  static void Free(void* p) {
    if (!p) return;
    Pool& pool = ThePool();
    std::lock_guard guard(pool.lock);
    pool.spare[ClassOfBlock(p)].push_back(static_cast<char*>(p) - kHeader);
  }
  static int Size(void* p) { return p ? static_cast<int>(ClassSize(ClassOfBlock(p))) : 0; }
  static void* Realloc(void* p, int n) {
    if (!p) return Malloc(n);
    if (n <= Size(p)) return p;
    void* grown = Malloc(n);
    if (!grown) return nullptr;
    std::memcpy(grown, p, static_cast<std::size_t>(Size(p)));
    Free(p);
    return grown;
  }
  static int Roundup(int n) { return n <= 0 ? 0 : static_cast<int>(ClassSize(ClassOf(static_cast<std::size_t>(n)))); }
  static int Init(void*) { return SQLITE_OK; }
  static void Shutdown(void*) {}
};

}  // namespace kvfuzz
