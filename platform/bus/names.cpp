// Device names as the bus's peers compare them.
#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "bus.h"

namespace kvplat::bus {
namespace {

// Strips at most one prefix, matched without regard to case, then lowercases the rest: "\\.\COM1"
// and "\\?\com1" both become "com1". A name without any prefix is only lowercased.
std::string Canonical(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kPrefixes = {"\\\\.\\", "\\\\?\\", "\\??\\", "\\DosDevices\\",
                                                                 "\\GLOBAL??\\"};
  for (const auto prefix : kPrefixes) {
    if (name.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  std::string out(name);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Names that differ only in case or in one leading prefix compare equal.
bool SameDeviceName(const std::string& a, const std::string& b) { return Canonical(a) == Canonical(b); }

}  // namespace kvplat::bus
