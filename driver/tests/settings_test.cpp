// Settings in the registry: loading the parameter set and the calibration blocks with their defaults,
// values of another type or size, saving them, and what happens when the query table cannot be
// allocated.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kvtest.h"
#include "store_km_fixture.h"
#include "testing.h"

namespace {

// The key every port shares; the port sets and their block keys lie below it.
const char16_t kShared[] = u"kvcomtch\\Parameters";
const char16_t kPort3[] = u"kvcomtch\\Parameters\\3";

// One stored value as the key enumeration gives it.
struct StoredValue {
  std::u16string name;
  ULONG type;
  std::vector<UCHAR> data;
};

// The extension is built by make_unique, not by the MakeExtension helper, so the loads start from
// its initialised fields rather than the helper's.
class Settings : public kvplat::km::StoreKmTest {
 protected:
  std::unique_ptr<KV_DEVICE_EXTENSION> e = std::make_unique<KV_DEVICE_EXTENSION>();

  static bool KeyExists(const char16_t* path) {
    return NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(path)));
  }

  // One level only: its parent must already exist, or the assertion fails.
  static void CreateKey(const char16_t* path) {
    ASSERT_EQ(STATUS_SUCCESS, RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(path)));
  }

  // Any type and any byte count, so tests can store values of the wrong type or size.
  static void WriteValue(const std::u16string& path, const char16_t* name, ULONG type, std::vector<UCHAR> data) {
    ASSERT_EQ(STATUS_SUCCESS, RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, path.c_str(), name, type, data.data(),
                                                    static_cast<ULONG>(data.size())));
  }

  static void WriteDword(const char16_t* path, const char16_t* name, ULONG value) {
    ASSERT_EQ(STATUS_SUCCESS, RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, path, name, REG_DWORD, &value, 4));
  }

  // With DIRECT, REQUIRED and a REG_DWORD type check the query fails when the value is missing or
  // of another type; both give nullopt, and a REG_DWORD is copied straight into value.
  static std::optional<ULONG> ReadDword(const char16_t* path, const char16_t* name) {
    ULONG value = 0;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].EntryContext = &value;
    table[0].DefaultType = REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
    if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, path, table, nullptr, nullptr)))
      return std::nullopt;
    return value;
  }

  // Every value the key holds.
  static std::vector<StoredValue> Values(const char16_t* path) {
    std::vector<StoredValue> values;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // A lambda without captures converts to the plain function pointer the table takes.
    table[0].QueryRoutine = [](PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID) {
      const auto* bytes = static_cast<const UCHAR*>(data);
      static_cast<std::vector<StoredValue>*>(context)->push_back({name, type, {bytes, bytes + length}});
      return STATUS_SUCCESS;
    };
    table[0].Flags = RTL_QUERY_REGISTRY_NOEXPAND;
    EXPECT_EQ(STATUS_SUCCESS, RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, path, table, &values, nullptr));
    return values;
  }

  // Top-down, since CreateKey makes one level at a time.
  static void CreateDriverKeys() {
    CreateKey(u"kvcomtch");
    CreateKey(kShared);
    CreateKey(kPort3);
  }
};

// On an empty store the first load creates the shared and port keys yet writes no value, so every
// default lives only in memory.
TEST_F(Settings, FirstLoadCreatesKeysAndTakesEveryDefault) {
  EXPECT_FALSE(KeyExists(kShared));
  EXPECT_EQ(STATUS_SUCCESS, KvLoadParameters(e.get(), 3));
  EXPECT_TRUE(KeyExists(kShared));
  EXPECT_TRUE(KeyExists(kPort3));
  EXPECT_TRUE(Values(kShared).empty());
  EXPECT_TRUE(Values(kPort3).empty());

  const kvtest::ExpectedValue shared[] = {
      {u"CustomActiveScreenRect", 0}, {u"CustomActiveScreenIgnoreMargin", 0}, {u"ActiveScreenRectLeft", 0},
      {u"ActiveScreenRectRight", 0},  {u"ActiveScreenRectTop", 0},            {u"ActiveScreenRectBottom", 0},
      {u"ActualScreenWidth", 1},      {u"ActualScreenHeight", 1},
  };
  // The sizes are checked first so that each index stays within both tables; the fields are then
  // compared entry by entry, in table order.
  ASSERT_EQ(std::size(shared), std::size(KvSharedParameters));
  for (size_t i = 0; i < std::size(shared); ++i)
    EXPECT_EQ(shared[i].value, *KvParameterField(e.get(), KvSharedParameters[i])) << i;
  ASSERT_EQ(std::size(kvtest::kPortValues), std::size(KvPortParameters));
  for (size_t i = 0; i < std::size(kvtest::kPortValues); ++i)
    EXPECT_EQ(kvtest::kPortValues[i].value, *KvParameterField(e.get(), KvPortParameters[i])) << i;
  EXPECT_EQ(1024u, e->XSCALE);
  // Touch Region's default lands in the current sample, not in a field of the extension itself.
  EXPECT_EQ(65535u, e->CurrentSample.TouchRegion);

  // The block load also creates its key and writes nothing. Its defaults: Valid 0, CheckSUM all
  // ones, ADbit 10, and right corners of 1023, which is 2^10 - 1.
  EXPECT_TRUE(KvLoadCalibBlock(e.get(), 3, 0));
  EXPECT_TRUE(KeyExists(u"kvcomtch\\Parameters\\3\\0"));
  EXPECT_TRUE(Values(u"kvcomtch\\Parameters\\3\\0").empty());
  const KV_CALIB_BLOCK& b = e->CalibBlocks[0];
  EXPECT_EQ(0u, b.Valid);
  EXPECT_EQ(0xFFFFFFFFu, b.CheckSUM);
  EXPECT_EQ(1u, b.Rotate);
  EXPECT_EQ(10u, b.ADbit);
  EXPECT_EQ(2u, b.CalibOffset);
  EXPECT_EQ(1023u, b.Cal_Right_X);
  EXPECT_EQ(1023u, b.Cal_Right_Y);
  EXPECT_EQ(0u, b.Cal_Left_X);
  EXPECT_EQ(0, b.CalibPoints);
}

// The right-corner default comes from the ADbit in memory before the load: 12 gives 4095 (2^12 -
// 1), 10 gives 1023, and 0 or 16 fall back to 1023. ADbit itself then defaults to 10.
TEST_F(Settings, RightCornerDefaultFollowsTheResolutionInMemory) {
  const struct {
    ULONG adbitBefore, right;
  } cases[] = {{10, 1023}, {12, 4095}, {0, 1023}, {16, 1023}};
  ULONG block = 0;
  // Each case loads a fresh block, so no earlier load's ADbit reaches it.
  for (const auto& c : cases) {
    e->CalibBlocks[block].ADbit = c.adbitBefore;
    EXPECT_TRUE(KvLoadCalibBlock(e.get(), 3, block));
    EXPECT_EQ(c.right, e->CalibBlocks[block].Cal_Right_X) << c.adbitBefore;
    EXPECT_EQ(c.right, e->CalibBlocks[block].Cal_Right_Y) << c.adbitBefore;
    EXPECT_EQ(10u, e->CalibBlocks[block].ADbit);
    ++block;
  }
}

// Stored DWORDs in both the port and the shared key reach their fields unchanged, including a
// large timeout; ActualScreenHeight, not stored, keeps its default of 1.
TEST_F(Settings, StoredDwordsAreRead) {
  CreateDriverKeys();
  WriteDword(kPort3, u"XSCALE", 2048);
  WriteDword(kPort3, u"Touch Region", 7);
  WriteDword(kPort3, u"RightButton Timeout", 1500000);
  WriteDword(kShared, u"ActualScreenWidth", 1920);
  KvLoadParameters(e.get(), 3);
  EXPECT_EQ(2048u, e->XSCALE);
  EXPECT_EQ(7u, e->CurrentSample.TouchRegion);
  EXPECT_EQ(1500000u, e->RightButtonTimeout);
  EXPECT_EQ(1920u, e->ActualScreenWidth);
  EXPECT_EQ(1u, e->ActualScreenHeight);
}

// A value of another type, or a REG_DWORD of another size, counts as missing: the field takes its
// default and the field after it keeps its own value.
TEST_F(Settings, ValuesOfAnotherTypeOrSizeCountAsMissing) {
  // Each case names where the value is stored, the field it should fill and the field after it,
  // and reads both through captureless lambdas used as function pointers.
  enum Where { Shared, Port, Block };
  using Field = ULONG (*)(const KV_DEVICE_EXTENSION&);
  const std::vector<UCHAR> eight = {1, 0, 0, 0, 2, 0, 0, 0};
  const std::vector<UCHAR> text = {'9', 0, 0, 0};
  const struct {
    Where where;
    const char16_t* name;
    ULONG type;
    std::vector<UCHAR> data;
    Field field, next;
    ULONG expected, expectedNext;
  } cases[] = {
      {Port, u"YSCALE", REG_SZ, text, [](auto& x) { return x.YSCALE; }, [](auto& x) { return x.RelRotationDegCCW; }, 1024, 0},
      {Port, u"XMinOffset", REG_DWORD, eight, [](auto& x) { return x.XMinOffset; }, [](auto& x) { return x.XMaxOffset; }, 5, 5},
      {Port, u"XMaxOffset", REG_DWORD, {7, 0}, [](auto& x) { return x.XMaxOffset; }, [](auto& x) { return x.YMinOffset; }, 5, 5},
      {Port, u"BeepFreq", REG_BINARY, {9, 0, 0, 0}, [](auto& x) { return x.BeepFreq; }, [](auto& x) { return x.BeepTime; }, 1000, 100},
      {Port, u"OperationMode", REG_MULTI_SZ, {0, 0, 0, 0}, [](auto& x) { return x.OperationMode; }, [](auto& x) { return x.TouchMainButton; }, 2, 1},
      {Port, u"Touch Region", REG_QWORD, eight, [](auto& x) { return x.CurrentSample.TouchRegion; }, [](auto& x) { return x.CurrentSample.TouchMode; }, 65535, 0},
      {Shared, u"ActualScreenWidth", REG_SZ, text, [](auto& x) { return x.ActualScreenWidth; }, [](auto& x) { return x.ActualScreenHeight; }, 1, 1},
      {Shared, u"ActiveScreenRectLeft", REG_DWORD, eight, [](auto& x) { return x.ActiveScreenRectLeft; }, [](auto& x) { return x.ActiveScreenRectRight; }, 0, 0},
      {Block, u"CheckSUM", REG_SZ, text, [](auto& x) { return x.CalibBlocks[0].CheckSUM; }, [](auto& x) { return static_cast<ULONG>(x.CalibBlocks[0].CalibPoints); }, 0xFFFFFFFF, 0},
      {Block, u"Cal_Right_X", REG_DWORD, eight, [](auto& x) { return x.CalibBlocks[0].Cal_Right_X; }, [](auto& x) { return x.CalibBlocks[0].Cal_Right_Y; }, 1023, 1023},
      {Block, u"X_24", REG_DWORD, eight, [](auto& x) { return static_cast<ULONG>(x.CalibBlocks[0].X[24]); }, [](auto& x) { return static_cast<ULONG>(x.CalibBlocks[0].Y[0]); }, 0, 0},
  };
  CreateDriverKeys();
  CreateKey(u"kvcomtch\\Parameters\\3\\0");
  for (const auto& c : cases) {
    if (c.where == Shared) WriteValue(kShared, c.name, c.type, c.data);
    if (c.where == Port) WriteValue(kPort3, c.name, c.type, c.data);
    if (c.where == Block) WriteValue(u"kvcomtch\\Parameters\\3\\0", c.name, c.type, c.data);
  }
  // Every field starts far from its default; a value that reached a field would show.
  auto x = std::make_unique<KV_DEVICE_EXTENSION>();
  // Every ULONG now reads 0xA5A5A5A5, far from any default. ADbit is set to 10 so that the
  // expected Cal_Right_X of 1023 follows as in the test above.
  std::memset(static_cast<void*>(x.get()), 0xA5, sizeof(*x));
  x->CalibBlocks[0].ADbit = 10;
  EXPECT_EQ(STATUS_SUCCESS, KvLoadParameters(x.get(), 3));
  EXPECT_TRUE(KvLoadCalibBlock(x.get(), 3, 0));
  for (const auto& c : cases) {
    // Each char16_t is narrowed to a char; the names here are all ASCII.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(c.expected, c.field(*x));
    EXPECT_EQ(c.expectedNext, c.next(*x));
  }
}

// The rectangle is kept only when left is below right, right is within the width and bottom is
// within the height. Otherwise CustomActiveScreenRect is cleared in memory only: the stored 1
// stays, as the second check shows.
TEST_F(Settings, ActiveRectangleIsCheckedAfterTheLoad) {
  const struct {
    ULONG left, right, bottom, width, kept;
  } cases[] = {{0, 1920, 1080, 1920, 1},    {0, 1921, 1080, 1920, 0}, {0, 1920, 1081, 1920, 0},
               {1920, 1920, 1080, 1920, 0}, {1000, 900, 1080, 1920, 0}, {0, 1920, 1080, 0, 0}};
  CreateDriverKeys();
  WriteDword(kShared, u"CustomActiveScreenRect", 1);
  WriteDword(kShared, u"ActualScreenHeight", 1080);
  // Four values are rewritten and the same extension reloads, so CustomActiveScreenRect starts
  // each case from the stored 1.
  for (const auto& c : cases) {
    WriteDword(kShared, u"ActualScreenWidth", c.width);
    WriteDword(kShared, u"ActiveScreenRectLeft", c.left);
    WriteDword(kShared, u"ActiveScreenRectRight", c.right);
    WriteDword(kShared, u"ActiveScreenRectBottom", c.bottom);
    KvLoadParameters(e.get(), 3);
    EXPECT_EQ(c.kept, e->CustomActiveScreenRect) << c.left << " " << c.right << " " << c.bottom << " " << c.width;
    EXPECT_EQ(1u, ReadDword(kShared, u"CustomActiveScreenRect"));
  }
}

// Port fields get the markers 100, 101 and so on in table order; XOFFSET is then set to
// 0xFFFFFFFF, and it sits at marker 111, which is why the check below maps 111 to 0xFFFFFFFF.
TEST_F(Settings, SaveWritesExactlyThe47PortValuesAndTheLoadReadsThemBack) {
  auto saved = kvtest::MakeExtension();
  ULONG marker = 100;
  for (const KV_PARAMETER& p : KvPortParameters) *KvParameterField(saved.get(), p) = marker++;
  saved->XOFFSET = 0xFFFFFFFF;

  // The key was missing: the key check's failure is part of the combined status, the values are written.
  EXPECT_FALSE(NT_SUCCESS(KvSaveParameters(saved.get(), 4)));
  const std::vector<StoredValue> values = Values(u"kvcomtch\\Parameters\\4");
  ASSERT_EQ(47u, values.size());
  std::set<std::u16string> names;
  for (const StoredValue& value : values) {
    EXPECT_EQ(REG_DWORD, value.type);
    EXPECT_EQ(4u, value.data.size());
    names.insert(value.name);
  }
  ULONG expected = 100;
  for (const kvtest::ExpectedValue& value : kvtest::kPortValues) {
    // Each expected name is counted once, so with 47 values stored there is neither a duplicate
    // nor a stray name.
    EXPECT_EQ(1u, names.count(value.name));
    const ULONG stored = *ReadDword(u"kvcomtch\\Parameters\\4", value.name);
    EXPECT_EQ(expected == 111 ? 0xFFFFFFFF : expected, stored);
    ++expected;
  }
  EXPECT_TRUE(Values(kShared).empty());

  // Loading port 4 into the other extension gives back every saved field.
  KvLoadParameters(e.get(), 4);
  for (const KV_PARAMETER& p : KvPortParameters)
    EXPECT_EQ(*KvParameterField(saved.get(), p), *KvParameterField(e.get(), p));
}

// With the key already present the save reports success; the 5 stored is the XMinOffset default
// that the load tests expect.
TEST_F(Settings, SaveIntoAnExistingKeyReportsSuccess) {
  CreateDriverKeys();
  auto saved = kvtest::MakeExtension();
  EXPECT_EQ(STATUS_SUCCESS, KvSaveParameters(saved.get(), 3));
  EXPECT_EQ(5u, ReadDword(kPort3, u"XMinOffset"));
}

// A save is all or nothing: a process killed while it saves leaves the set of values of the save before
// or of the one it was making, whole, never some of each. The child saves two sets by turns and says
// so after each save; it is killed at once after a growing number of them, mostly in the middle of the
// next one.
TEST_F(Settings, SaveKilledPartWayLeavesOneWholeSetOfValues) {
  CreateDriverKeys();
  auto setOf = [](ULONG base) {
    auto extension = kvtest::MakeExtension();
    ULONG marker = base;
    for (const KV_PARAMETER& p : KvPortParameters) *KvParameterField(extension.get(), p) = marker++;
    return extension;
  };
  // Markers from 1000 and 2000 keep the two sets apart from each other and from 0, the value
  // storedSet gives a missing value, so a missing value matches neither set.
  const std::unique_ptr<KV_DEVICE_EXTENSION> sets[2] = {setOf(1000), setOf(2000)};
  auto storedSet = [&] {
    std::vector<ULONG> stored;
    for (const KV_PARAMETER& p : KvPortParameters) stored.push_back(ReadDword(kPort3, p.Name).value_or(0));
    return stored;
  };
  auto valuesOf = [](const KV_DEVICE_EXTENSION& extension) {
    std::vector<ULONG> values;
    for (const KV_PARAMETER& p : KvPortParameters)
      values.push_back(*KvParameterField(const_cast<KV_DEVICE_EXTENSION*>(&extension), p));
    return values;
  };
  // The key holds one whole set before the first kill.
  ASSERT_EQ(STATUS_SUCCESS, KvSaveParameters(sets[0].get(), 3));

  for (int saves = 1; saves <= 20; ++saves) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      for (unsigned n = 0;; ++n) {
        // n = 0 saves set 1, so the saves alternate between set 1 and set 0.
        KvSaveParameters(sets[(n + 1) % 2].get(), 3);
        // _exit ends the child without running atexit handlers or the test framework's teardown.
        if (write(pipeFds[1], "s", 1) != 1) _exit(1);
      }
    }
    close(pipeFds[1]);
    char done = 0;
    // The parent waits for exactly saves reports before the kill, so the kill lands after that
    // many whole saves, often part way into the next one.
    for (int i = 0; i < saves; ++i) ASSERT_EQ(1, read(pipeFds[0], &done, 1));
    kill(child, SIGKILL);
    int status = 0;
    // The child is reaped before the values are read, so no write can still be under way.
    waitpid(child, &status, 0);
    close(pipeFds[0]);
    const std::vector<ULONG> stored = storedSet();
    EXPECT_TRUE(stored == valuesOf(*sets[0]) || stored == valuesOf(*sets[1])) << "after " << saves << " saves";
  }
}

// The block save writes 61 values, matching the eleven fields set here plus 25 X and 25 Y points.
// CalibOffset is taken from the extension (4), not from the block (7), and a negative point is
// stored as its two's complement, so -224 reads back as static_cast<ULONG>(-224).
TEST_F(Settings, BlockRoundTripWritesThePortsCalibOffset) {
  auto saved = kvtest::MakeExtension();
  KV_CALIB_BLOCK& block = saved->CalibBlocks[1];
  block.Valid = 1;
  block.ADbit = 12;
  block.Rotate = 6;
  block.CheckSUM = 0x5A;
  block.CalibPoints = 9;
  block.CalibOffset = 7;
  block.RefScreenOrientation = 90;
  block.Cal_Left_X = 11;
  block.Cal_Left_Y = 12;
  block.Cal_Right_X = 4000;
  block.Cal_Right_Y = 4001;
  for (int i = 0; i < 25; ++i) {
    block.X[i] = 100 + i;
    block.Y[i] = -200 - i;
  }
  saved->CalibOffset = 4;
  EXPECT_EQ(STATUS_SUCCESS, KvSaveCalibBlock(saved.get(), 3, 1));
  const char16_t* key = u"kvcomtch\\Parameters\\3\\1";
  EXPECT_EQ(61u, Values(key).size());
  EXPECT_EQ(4u, ReadDword(key, u"CalibOffset"));
  EXPECT_EQ(124u, ReadDword(key, u"X_24"));
  EXPECT_EQ(static_cast<ULONG>(-224), ReadDword(key, u"Y_24"));

  EXPECT_TRUE(KvLoadCalibBlock(e.get(), 3, 1));
  const KV_CALIB_BLOCK& loaded = e->CalibBlocks[1];
  EXPECT_EQ(1u, loaded.Valid);
  EXPECT_EQ(12u, loaded.ADbit);
  EXPECT_EQ(6u, loaded.Rotate);
  EXPECT_EQ(0x5Au, loaded.CheckSUM);
  EXPECT_EQ(9, loaded.CalibPoints);
  EXPECT_EQ(4u, loaded.CalibOffset);
  EXPECT_EQ(90u, loaded.RefScreenOrientation);
  EXPECT_EQ(11u, loaded.Cal_Left_X);
  EXPECT_EQ(12u, loaded.Cal_Left_Y);
  EXPECT_EQ(4000u, loaded.Cal_Right_X);
  EXPECT_EQ(4001u, loaded.Cal_Right_Y);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(100 + i, loaded.X[i]);
    EXPECT_EQ(-200 - i, loaded.Y[i]);
  }
  // Loading into block 1 leaves BlockNumber at 0; the load does not fill it from the index.
  EXPECT_EQ(0u, loaded.BlockNumber);
}

// A query table that cannot be allocated: the load reports it, nothing is read or created, and every
// field keeps its value (the touch-reporting decision and the rectangle check do not run either).
TEST_F(Settings, NoQueryTableLoadsNothingAndReportsIt) {
  auto before = kvtest::MakeExtension();
  before->XSCALE = 77;
  before->TouchReporting = 1;
  before->CustomActiveScreenRect = 1;
  before->CalibBlocks[0].Rotate = 3;

  kvplat::km::FailNthPoolAllocation(1, KV_POOL_TAG);
  EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, KvLoadParameters(before.get(), 3));
  EXPECT_EQ(77u, before->XSCALE);
  EXPECT_EQ(1u, before->TouchReporting);
  EXPECT_EQ(1u, before->CustomActiveScreenRect);
  EXPECT_FALSE(KeyExists(kShared));

  CreateDriverKeys();
  WriteDword(kPort3, u"XSCALE", 2048);
  kvplat::km::FailNthPoolAllocation(1, KV_POOL_TAG);
  EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, KvLoadParameters(before.get(), 3));
  EXPECT_EQ(77u, before->XSCALE);

  kvplat::km::FailNthPoolAllocation(1, KV_POOL_TAG);
  EXPECT_FALSE(KvLoadCalibBlock(before.get(), 3, 0));
  EXPECT_EQ(3u, before->CalibBlocks[0].Rotate);
  EXPECT_FALSE(KeyExists(u"kvcomtch\\Parameters\\3\\0"));

  EXPECT_EQ(STATUS_SUCCESS, KvLoadParameters(before.get(), 3));
  EXPECT_EQ(2048u, before->XSCALE);
}

// Blocks run from 0 to 4: index 5 makes the load return false and the save return
// STATUS_INVALID_PARAMETER, and no key 5 is created.
TEST_F(Settings, BlockNumbersBeyondTheFiveAreRefused) {
  EXPECT_FALSE(KvLoadCalibBlock(e.get(), 3, 5));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, KvSaveCalibBlock(e.get(), 3, 5));
  EXPECT_FALSE(KeyExists(u"kvcomtch\\Parameters\\3\\5"));
}

}  // namespace
