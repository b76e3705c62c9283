// A window that registers for the interface notifications of one class and notes each broadcast as
// "arrival <name>" or "removal <name>". Plain types only, so that tests of the kernel side (whose headers
// cannot meet the Win32 layer's) can use it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kvwin32::testing {

class InterfaceProbe {
 public:
  // classGuid: the GUID's 16 bytes as they lie in memory.
  explicit InterfaceProbe(const std::array<std::uint8_t, 16>& classGuid);
  ~InterfaceProbe();
  InterfaceProbe(const InterfaceProbe&) = delete;
  InterfaceProbe& operator=(const InterfaceProbe&) = delete;

  bool Registered() const;
  // The next broadcast the window saw ("<nothing>" when none comes).
  std::string Next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Ends every notification registration and the bus subscription.
void ResetNotificationsForTest();

}  // namespace kvwin32::testing
