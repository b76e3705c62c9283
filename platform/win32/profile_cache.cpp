#include "profile_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "profile.h"
#include "regular_file.h"

namespace kvwin32::profile {
namespace {

// A process reads a handful of profile files; the least recently used beyond these is forgotten.
constexpr std::size_t kMaxCachedFiles = 16;
// Stamps of a file that differ within this much of its last change may not show a change.
constexpr auto kRacyWindow = std::chrono::seconds(2);

struct Entry {
  std::string path;
  struct stat identity {};
  std::chrono::system_clock::time_point readAt;
  std::string content;
  std::shared_ptr<const Profile> profile;
};

struct Cache {
  std::mutex lock;             // guards every member
  std::vector<Entry> entries;  // the most recently used last
  std::size_t reads = 0;
};

Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

bool SameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file's last change, rounded up to the next whole second.
std::chrono::system_clock::time_point ChangedAt(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::seconds(1));
}

std::vector<Entry>::iterator Lookup(Cache& cache, const std::string& path) {
  return std::find_if(cache.entries.begin(), cache.entries.end(), [&](const Entry& e) { return e.path == path; });
}

}  // namespace

std::shared_ptr<const Profile> CachedProfile(const std::filesystem::path& path) {
  auto& cache = TheCache();
  std::lock_guard guard(cache.lock);
  auto entry = Lookup(cache, path.string());
  struct stat st {};
  const bool known = entry != cache.entries.end() && ::stat(path.c_str(), &st) == 0 && SameIdentity(entry->identity, st);
  if (known && entry->readAt - ChangedAt(st) > kRacyWindow) {
    std::rotate(entry, entry + 1, cache.entries.end());
    return cache.entries.back().profile;
  }
  // A FIFO, a device or a directory under the name is no profile, and a file over the bound is not one
  // the package wrote: each is taken as absent, so that a name planted beside a program can neither
  // hold a window nor fill the memory.
  auto read = kvplat::ReadRegularFile(path, kMaxProfileFileBytes);
  if (read.result != kvplat::RegularFileRead::Result::kRead) {
    if (entry != cache.entries.end()) cache.entries.erase(entry);
    return nullptr;
  }
  ++cache.reads;
  if (entry == cache.entries.end()) {
    if (cache.entries.size() >= kMaxCachedFiles) cache.entries.erase(cache.entries.begin());
    cache.entries.push_back(Entry{path.string(), {}, {}, {}, nullptr});
    entry = cache.entries.end() - 1;
  }
  if (!entry->profile || read.text != entry->content) {
    entry->profile = std::make_shared<const Profile>(read.text);
    entry->content = std::move(read.text);
  }
  entry->identity = read.info;
  entry->readAt = std::chrono::system_clock::now();
  std::rotate(entry, entry + 1, cache.entries.end());
  return cache.entries.back().profile;
}

void ForgetProfile(const std::filesystem::path& path) {
  auto& cache = TheCache();
  std::lock_guard guard(cache.lock);
  const auto entry = Lookup(cache, path.string());
  if (entry != cache.entries.end()) cache.entries.erase(entry);
}

}  // namespace kvwin32::profile

namespace kvwin32 {

void ResetProfileCache() {
  auto& cache = kvwin32::profile::TheCache();
  std::lock_guard guard(cache.lock);
  cache.entries.clear();
  cache.reads = 0;
}

std::size_t ProfileFileReads() {
  auto& cache = kvwin32::profile::TheCache();
  std::lock_guard guard(cache.lock);
  return cache.reads;
}

}  // namespace kvwin32
