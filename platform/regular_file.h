// Reading a whole configuration file without trusting what stands under its name: only a regular file
// is read, a FIFO or a device in its place is never waited on, and a file over a bound is not taken in.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kvplat {

struct RegularFileRead {
  enum class Result { kRead, kOpenFailed, kDirectory, kNotRegular, kTooLarge, kReadFailed };
  Result result = Result::kOpenFailed;
  int error = 0;        // errno of kOpenFailed and kReadFailed (ENOENT: there is no such file)
  struct stat info {};  // of the file that was read (kRead)
  std::string text;     // the whole file (kRead)
};

// The file at path when it is a regular file (links followed) of at most maxBytes. What is no regular
// file is not even opened, so that opening a device has no effect; the file is opened without waiting
// and checked again on its descriptor, so that a FIFO put in its place meanwhile cannot hold the caller.
RegularFileRead ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes);

}  // namespace kvplat
