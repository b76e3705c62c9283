// The fixture of the tests of the registry, file, error-log and version routines: the kernel-mode test
// fixture with a fresh system root (with drive C unless a test asks otherwise) and their state reset.
#pragma once

#include <optional>

#include "errorlog.h"
#include "files.h"
#include "km_fixture.h"
#include "registry.h"
#include "regstore.h"
#include "sysroot.h"
#include "version.h"

namespace kvplat::km {

class StoreKmTest : public KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    ResetErrorLogForTest();
    ResetVersionForTest();
  }
  void TearDown() override {
    EXPECT_EQ(OpenHandleCount(HandleKind::Key), 0u) << "registry handles left open";
    EXPECT_EQ(OpenHandleCount(HandleKind::File), 0u) << "file handles left open";
    EXPECT_EQ(LiveErrorLogEntries(), 0u) << "error-log entries neither written nor freed";
    ResetErrorLogForTest();
    ResetVersionForTest();
    KmTest::TearDown();
  }

  // A UNICODE_STRING over text, which must outlive it (a literal, or a string that is not a temporary).
  static UNICODE_STRING Str(std::u16string_view text) {
    return UNICODE_STRING{static_cast<USHORT>(text.size() * sizeof(WCHAR)),
                          static_cast<USHORT>(text.size() * sizeof(WCHAR)), const_cast<PWSTR>(text.data())};
  }
  static UNICODE_STRING Str(const char16_t* literal) { return Str(std::u16string_view(literal)); }
  static UNICODE_STRING Str(const std::u16string& text) { return Str(std::u16string_view(text)); }
  static UNICODE_STRING Str(std::u16string&& text) = delete;

  std::optional<ScopedSystemRoot> root_{std::in_place};
};

}  // namespace kvplat::km
