/*
 * Reads a whole file into memory only when stat, taken before opening, and fstat, taken on the
 * open descriptor, both pass Judge: a regular file of at most maxBytes. A directory, device or
 * FIFO put in its place between the two checks is caught before any byte is read. The read loop
 * stops at end of file, on an error, or once the text passes the bound. Any result other than
 * kRead leaves text empty.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kvplat {
namespace {

// What the kind and size of a file say about reading it.
RegularFileRead::Result Judge(const struct stat& info, std::uint64_t maxBytes) {
  if (S_ISDIR(info.st_mode)) return RegularFileRead::Result::kDirectory;
  if (!S_ISREG(info.st_mode)) return RegularFileRead::Result::kNotRegular;
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return RegularFileRead::Result::kTooLarge;
  return RegularFileRead::Result::kRead;
}

}  // namespace

RegularFileRead ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  RegularFileRead read;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    read.error = errno;
    return read;
  }
  read.result = Judge(info, maxBytes);
  if (read.result != RegularFileRead::Result::kRead) return read;

  // O_NONBLOCK keeps open from waiting if a FIFO replaced the file after stat. O_NOCTTY keeps a
  // terminal opened here from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    read.result = RegularFileRead::Result::kOpenFailed;
    read.error = errno;
    return read;
  }
  if (::fstat(fd, &read.info) != 0) {
    read.result = RegularFileRead::Result::kReadFailed;
    read.error = errno;
  } else {
    read.result = Judge(read.info, maxBytes);
  }
  // The reserve uses the size fstat reported, but the loop still reads to end of file, so growth
  // beyond maxBytes is caught.
  if (read.result == RegularFileRead::Result::kRead) read.text.reserve(static_cast<std::size_t>(read.info.st_size));
  while (read.result == RegularFileRead::Result::kRead) {
    char buffer[16384];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read.result = RegularFileRead::Result::kReadFailed;
      read.error = errno;
    }
    if (n <= 0) break;
    read.text.append(buffer, static_cast<std::size_t>(n));
    if (read.text.size() > maxBytes) read.result = RegularFileRead::Result::kTooLarge;  // it grew while being read
  }
  ::close(fd);
  // Bytes read before a failure, or past the bound, are dropped, so a caller sees text only with
  // kRead.
  if (read.result != RegularFileRead::Result::kRead) read.text.clear();
  return read;
}

}  // namespace kvplat
