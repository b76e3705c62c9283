// The Tablet PC pen data of the current user: the two probes over the key layouts that tell them apart,
// the removal (other values kept, nothing created) and the log-off question around a calibration run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TabletPcTiltData.h"
#include "session.h"
#include "sysroot.h"
#include "vcl.h"
#include "windows.h"

namespace {

// The trailing backslash lets each Value's key be appended directly to form the full path under
// the current user.
const std::string kTablet = "Control Panel\\TabletPC\\";

struct Value {
  std::string key;  // under "Control Panel\TabletPC"
  std::string name;
};

// Opens the key with creation, so any missing parent keys are made too; the probes and checks here
// look only at whether a value exists, so every value is written as 1.
void Put(const Value& v) {
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  ASSERT_TRUE(registry.OpenKey(String((kTablet + v.key).c_str()), true));
  registry.WriteInteger(String(v.name.c_str()), 1);
}

void PutAll(const std::vector<Value>& values) {
  for (const auto& v : values) Put(v);
}

// A key that cannot be opened read-only, including one that is absent, reads the same as a missing
// value.
bool Has(const Value& v) {
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  if (!registry.OpenKeyReadOnly(String((kTablet + v.key).c_str()))) return false;
  return registry.ValueExists(String(v.name.c_str()));
}

// Looks at the key alone; a key that has lost all its values still counts as there.
bool KeyThere(const std::string& key) {
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  return registry.KeyExists(String((kTablet + key).c_str()));
}

// A fresh system root; the question is answered by the message-box hook, so no window is needed.
class TiltDataTest : public ::testing::Test {
 protected:
  // Requests recorded by the session-end hook live outside the fixture, so they are cleared on
  // both sides of each test to keep counts from carrying over.
  void SetUp() override { kvwin32::ClearSessionEndRequests(); }
  void TearDown() override { kvwin32::ClearSessionEndRequests(); }

  kvplat::ScopedSystemRoot root_;
};

// ---- Probes ---------------------------------------------------------------------------------------

struct ProbeCase {
  // The case name, which also becomes the test's name, so it must be unique and usable as an
  // identifier.
  const char* what;
  std::vector<Value> values;
  bool exists;
  bool remains;
};

class TiltProbeTest : public TiltDataTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(TiltProbeTest, EachProbeLooksAtItsOwnKeys) {
  PutAll(GetParam().values);
  EXPECT_EQ(TabletPcTiltDataExists(), GetParam().exists);
  EXPECT_EQ(TabletPcTiltDataRemains(), GetParam().remains);
}

// Each probe sees only its own layout: a PenTilt value counts only under PenTiltData and is seen
// only by Exists, a PenTiltData value counts only under TiltData and is seen only by Remains,
// while a "Korvanta USB" entry under a DisplayOrientation key is seen by both.
const ProbeCase kProbeCases[] = {
    {"Nothing", {}, false, false},
    {"LandscapeKeyWithoutValuePortraitWithIt",
     {{"PenTiltData\\Landscape", "Other"}, {"PenTiltData\\Portrait", "PenTilt"}}, true, false},
    {"PenTiltInLandscape", {{"PenTiltData\\Landscape", "PenTilt"}}, true, false},
    {"PenTiltDataUnderPenTiltDataKey", {{"PenTiltData\\Landscape", "PenTiltData"}}, false, false},
    {"TiltDataPortraitOnly", {{"TiltData\\Portrait", "PenTiltData"}}, false, true},
    {"TiltDataLandscapeOnly", {{"TiltData\\Landscape", "PenTiltData"}}, false, true},
    {"PenTiltUnderTiltDataKey", {{"TiltData\\Landscape", "PenTilt"}}, false, false},
    {"DeviceEntryDefault", {{"TiltData\\DisplayOrientationDefault", "Korvanta USB"}}, true, true},
    {"DeviceEntry270", {{"TiltData\\DisplayOrientation270", "Korvanta USB"}}, true, true},
    {"OtherDeviceEntry", {{"TiltData\\DisplayOrientation90", "Other USB"}}, false, false},
};

INSTANTIATE_TEST_SUITE_P(Layouts, TiltProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- Clearing -------------------------------------------------------------------------------------

TEST_F(TiltDataTest, ClearingRemovesThePenTreeAndTheDeviceEntriesOnly) {
  // A nested subkey and a value at the tree's top check that the whole PenTiltData tree goes,
  // while a second device, a non-device TiltData value and a same-named value outside TiltData
  // must all stay.
  PutAll({{"PenTiltData\\Landscape", "PenTilt"},
          {"PenTiltData\\Portrait\\Deeper", "Anything"},
          {"PenTiltData", "Top"},
          {"TiltData\\Landscape", "PenTiltData"},
          {"TiltData\\DisplayOrientationDefault", "Korvanta USB"},
          {"TiltData\\DisplayOrientationDefault", "Other USB"},
          {"TiltData\\DisplayOrientation180", "Korvanta USB"},
          {"TiltData\\DisplayOrientation90", "Korvanta USB"},
          {"TiltData\\DisplayOrientation270", "Korvanta USB"},
          {"Elsewhere", "Korvanta USB"}});
  ClearTabletPcTiltData();

  EXPECT_FALSE(KeyThere("PenTiltData"));
  // Every orientation key must survive and lose only the "Korvanta USB" entry.
  for (const char* o : {"Default", "180", "90", "270"}) {
    const std::string key = std::string("TiltData\\DisplayOrientation") + o;
    EXPECT_TRUE(KeyThere(key)) << key;
    EXPECT_FALSE(Has({key, "Korvanta USB"})) << key;
  }
  EXPECT_TRUE(Has({"TiltData\\DisplayOrientationDefault", "Other USB"}));
  EXPECT_TRUE(Has({"TiltData\\Landscape", "PenTiltData"}));
  EXPECT_TRUE(Has({"Elsewhere", "Korvanta USB"}));
  EXPECT_FALSE(TabletPcTiltDataExists());
}

// On a fresh root nothing exists yet, so even the "Control Panel" parent must not be created by
// the clearing.
TEST_F(TiltDataTest, ClearingWithoutAnyKeyCreatesNothing) {
  ClearTabletPcTiltData();
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  EXPECT_FALSE(registry.KeyExists("Control Panel"));
}

// ---- The question around a run -------------------------------------------------------------------

struct RunCase {
  const char* what;
  std::vector<Value> before;
  bool runClears;
  int answer;                  // IDYES or IDNO, when asked
  int questions;               // boxes shown
  std::size_t logOffRequests;  // ExitWindowsEx calls
};

class LogOffRunTest : public TiltDataTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(LogOffRunTest, QuestionOnlyWhenTheRunClearedTheData) {
  const RunCase& c = GetParam();
  PutAll(c.before);
  std::vector<kvwin32::MessageBoxRequest> boxes;
  // Stands in for the message box: each request is recorded, and the case's answer is returned
  // without showing a window.
  kvwin32::ScopedMessageBoxHook hook([&](const kvwin32::MessageBoxRequest& r) {
    boxes.push_back(r);
    return c.answer;
  });
  // Answers every session-end call with success; the calls themselves are read back through
  // SessionEndRequests.
  kvwin32::ScopedSessionEndHook session([](UINT, DWORD) { return TRUE; });
  int runs = 0;
  // The run's action must be called exactly once, whether or not a question follows.
  RunOfferingLogOff([&] {
    ++runs;
    if (c.runClears) ClearTabletPcTiltData();
  });

  EXPECT_EQ(runs, 1);
  ASSERT_EQ(static_cast<int>(boxes.size()), c.questions);
  if (c.questions > 0) {
    EXPECT_EQ(boxes[0].text, "The Setting will not take effect unitil your next login. Logout now?");
    EXPECT_EQ(boxes[0].caption, "Logout");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO));
  }
  const auto requests = kvwin32::SessionEndRequests();
  ASSERT_EQ(requests.size(), c.logOffRequests);
  for (const auto& r : requests) {
    EXPECT_EQ(r.flags, EWX_LOGOFF);
    EXPECT_EQ(r.reason, 0xFFFFFFFFu);
  }
}

const Value kPenTilt{"PenTiltData\\Landscape", "PenTilt"};
const Value kDeviceEntry{"TiltData\\DisplayOrientation90", "Korvanta USB"};
const Value kTiltPortrait{"TiltData\\Portrait", "PenTiltData"};

// DataClearedYes traces the main path: data is there before, the run clears it, one question is
// asked and IDYES gives one log-off request; with IDNO the question is still asked but no request
// is made. In PortraitTiltDataStays the TiltData value survives the clearing, so no question
// comes.
const RunCase kRunCases[] = {
    {"NoDataRunClears", {}, true, IDYES, 0, 0},
    {"NoDataRunKeeps", {}, false, IDYES, 0, 0},
    // The "after" keys never held anything here: only the "before" probe sees what stayed.
    {"DataRunCancelled", {kPenTilt}, false, IDYES, 0, 0},
    {"DeviceEntryRunCancelled", {kDeviceEntry}, false, IDYES, 0, 0},
    {"DataClearedYes", {kPenTilt, kDeviceEntry}, true, IDYES, 1, 1},
    {"DataClearedNo", {kPenTilt, kDeviceEntry}, true, IDNO, 1, 0},
    {"PortraitTiltDataStays", {kPenTilt, kTiltPortrait}, true, IDYES, 0, 0},
};

// As in the probe suite, each case's name is used as its test name.
INSTANTIATE_TEST_SUITE_P(Runs, LogOffRunTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
