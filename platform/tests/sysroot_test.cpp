/*
 * Checks the system-root helpers. A ScopedSystemRoot points SystemRoot() at a new directory for
 * its lifetime and nests. On exit it removes that directory and restores the previous root.
 * KORVANTA_ROOT, when set, chooses the root.
 */
#include "sysroot.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace kvplat {
namespace {

TEST(SystemRoot, ScopedRootIsFreshAndRestored) {
  const auto before = SystemRoot();
  std::filesystem::path inner;
  {
    ScopedSystemRoot root;
    inner = root.path();
    EXPECT_EQ(SystemRoot(), inner);
    EXPECT_TRUE(std::filesystem::is_directory(DriveC()));
    EXPECT_EQ(RegistryPath(), inner / "registry.db");
    {
      ScopedSystemRoot nested(false);
      EXPECT_FALSE(std::filesystem::exists(DriveC()));
    }
    EXPECT_EQ(SystemRoot(), inner);
  }
  EXPECT_FALSE(std::filesystem::exists(inner));
  EXPECT_EQ(SystemRoot(), before);
}

TEST(SystemRoot, EnvironmentChoosesTheRoot) {
  // Saves the caller's KORVANTA_ROOT so the test puts the process environment back as it found it.
  const char* saved = std::getenv("KORVANTA_ROOT");
  const std::string keep = saved ? saved : "";
  setenv("KORVANTA_ROOT", "/tmp/some-root", 1);
  EXPECT_EQ(SystemRoot(), "/tmp/some-root");
  EXPECT_EQ(RunDir(), "/tmp/some-root/run");
  if (saved) setenv("KORVANTA_ROOT", keep.c_str(), 1); else unsetenv("KORVANTA_ROOT");
}

}  // namespace
}  // namespace kvplat
