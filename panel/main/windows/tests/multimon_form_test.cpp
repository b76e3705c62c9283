// Monitor mapping against two serial controllers of the serial driver in this process: monitors from a
// display.ini in the test's root, the virtual clock, and the modal hook playing the user.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceAccess.h"
#include "MultiMonForm.h"
#include "CommandLine.h"
#include "device_rig.h"
#include "kvshared.h"
#include "panel_form_test.h"
#include "canvas_text.h"
#include "user_registry.h"

namespace kvpaneltest {
namespace {

// A: a USB controller with Device_Id 3 and firmware 2.4.1 (12-bit arithmetic); B: a serial controller
// on COM4 as newly added, whose version words read 0 (10-bit arithmetic).
constexpr const char* kControllerA = "KVUVega_API0";
constexpr const char* kControllerB = "KVSVega_API0";
constexpr DWORD kComA = 3;
constexpr DWORD kComB = 4;

// Short for the tables below.
DWORD Code(const char* name) { return ParameterCode(name); }

kvusbstub::DeviceConfig UsbController() {
  kvusbstub::DeviceConfig config;
  config.apiName = KV_API_VEGA_USB;
  config.values[Code("Device_Id")] = kvusbstub::Value32(kComA);
  config.values[Code("MajorVersion")] = kvusbstub::Value32(2);
  config.values[Code("MinorVersion")] = kvusbstub::Value32(4);
  config.values[Code("BuildNumber")] = kvusbstub::Value32(1);
  return config;
}

KorvantaDevice* DeviceOfKind(const char* apiName) {
  for (KorvantaDevice* device : DeviceManager->devices) {
    if (std::string(device->driver->apiName) == apiName) return device;
  }
  return nullptr;
}

DWORD Read(KorvantaDevice* device, const char* name) {
  DWORD value = 0xFFFFFFFF;
  EXPECT_TRUE(device->getParameter(name, &value)) << name;
  return value;
}

std::vector<DWORD> Mapping(KorvantaDevice* device) {
  return {Read(device, "X_Offset"), Read(device, "Y_Offset"), Read(device, "X_ScaleFactor"),
          Read(device, "Y_ScaleFactor")};
}

class MultiMonTest : public PanelFormTest {
 protected:
  void SetUp() override {
    PanelFormTest::SetUp();
    ResetPanelGlobals();
    ResetMonitorAreas();
    rig_ = std::make_unique<DeviceRig>();
    ASSERT_TRUE(rig_->usb().AddDevice(UsbController()));
    rig_->AddSerialController(KV_API_VEGA_SERIAL, 0, kComB);
    DeviceManager = new KorvantaDeviceManager;
    ASSERT_EQ(DeviceManager->devices.size(), 2u);
    a_ = DeviceOfKind(KV_API_VEGA_USB);
    b_ = DeviceOfKind(KV_API_VEGA_SERIAL);
    ASSERT_TRUE(a_ && b_);
    DeviceManager->setParameterAll("MultiMonitor", 5);
  }
  void TearDown() override {
    delete DeviceManager;
    DeviceManager = nullptr;
    PanelFormTest::TearDown();
    rig_.reset();
    ResetMonitorAreas();
    ResetPanelGlobals();
  }

  // A touch on one controller as the workers report it: it becomes the last device. The workers run
  // only for the touch, as an infinite wait under the virtual clock must not outlast the watchdog.
  bool Touch(KorvantaDevice* device) {
    for (KorvantaDevice* d : DeviceManager->devices) d->startThread();
    bool reported = rig_->usb().AwaitPendingWaits(kControllerA, 1) && rig_->AwaitSerialWaits(kControllerB, 1);
    if (reported) {
      if (device == a_) {
        rig_->usb().Touch(kControllerA, 1);
      } else {
        rig_->TouchSerial(kControllerB, 1);
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
      while (DeviceManager->lastDevice.load() != device && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      reported = DeviceManager->lastDevice.load() == device;
    }
    DeviceManager->stopAll();
    return reported;
  }

  std::string AreaValueName(KorvantaDevice* device, DWORD com) const {
    return std::string(device->driver->serviceName) + " Device_Id " + std::to_string(com);
  }

  // Monitor 1 (primary) at the origin, monitor 2 left of it: area 0 lies at the window's right half.
  void TwoMonitors() { WriteDisplayIni({{0, 0, 1024, 768, true}, {-1024, 0, 1024, 768, false}}); }

  std::unique_ptr<DeviceRig> rig_;
  KorvantaDevice* a_ = nullptr;
  KorvantaDevice* b_ = nullptr;
  std::vector<kvwin32::MessageBoxRequest> boxes_;
  kvwin32::ScopedMessageBoxHook boxHook_{[this](const kvwin32::MessageBoxRequest& request) {
    boxes_.push_back(request);
    return IDOK;
  }};
};

TEST_F(MultiMonTest, TouchMapsTheControllerAndSkipSendsTheCount) {
  struct Case {
    std::uint16_t customId;
    bool monitorIdWritten;   // A gets MonitorID 0
    bool enableWritten;      // every device gets EnableDevice 1, A then 0 (its X_Offset is not 0)
  } cases[] = {{0, false, false}, {2, true, false}, {4, false, true}};
  TwoMonitors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.customId);
    CustomID = c.customId;
    a_->setParameter("MonitorID", 7);
    a_->setParameter("EnableDevice", 1);
    b_->setParameter("EnableDevice", 0);
    DeviceManager->setParameterAll("MultiMonitor", 5);
    DeviceManager->lastDevice = nullptr;

    std::unique_ptr<TMultiMon> form(new TMultiMon(Application));
    ASSERT_EQ(MonitorAreaCount, 2);
    EXPECT_EQ(CurrentMonitorArea, 0);
    bool played = false;
    kvvcl::test::ScopedModalHook hook([&](TCustomForm& shown) {
      played = true;
      EXPECT_EQ(shown.BoundsRect, TRect(-1024, 0, 1024, 768));
      EXPECT_EQ(Screen->Cursor, crNone);
      if (c.customId == 4) EXPECT_EQ(Read(b_, "EnableDevice"), 1u);
      TCanvas* canvas = shown.Canvas;
      // White outside the current area (the window's left half), aqua over it, the prompt's top-left
      // at the area's centre and the countdown at its top.
      EXPECT_EQ(canvas->Pixels[500][700], clWhite);
      EXPECT_EQ(canvas->Pixels[1030][5], clAqua);
      EXPECT_EQ(canvas->Pixels[1530][380], clAqua);
      EXPECT_TRUE(ShowsText(canvas, 1536, 384, "Please touch this monitor. Press 'S' to skip.", clAqua));
      EXPECT_TRUE(ShowsText(canvas, 1536, 0, "Wait 10 second to skip", clAqua));
      if (c.customId == 0) SavePicture(&shown, "multimon_area0");

      ASSERT_TRUE(Touch(a_));
      kvvcl::test::UserMouse(&shown, kvvcl::test::MouseAction::kUp, mbLeft, 10, 10);
      EXPECT_EQ(CurrentMonitorArea, 1);
      EXPECT_EQ(canvas->Pixels[1530][380], clWhite);
      EXPECT_EQ(canvas->Pixels[500][700], clAqua);
      kvvcl::test::UserKey(&shown, 'S', 'S');
    });
    form->ShowModal();
    ASSERT_TRUE(played);
    EXPECT_TRUE(boxes_.empty());

    // Area 0 is the window's right half: l 1024 of 2048 at 12 bits.
    EXPECT_EQ(Mapping(a_), (std::vector<DWORD>{2049, 0, 2049, 4097}));
    EXPECT_EQ(KorvantaUserValue(AreaValueName(a_, kComA)), DWORD{0});
    EXPECT_FALSE(KorvantaUserValue(AreaValueName(b_, kComB)));
    EXPECT_EQ(Read(a_, "MultiMonitor"), 2u);
    EXPECT_EQ(Read(b_, "MultiMonitor"), 5u) << "B, skipped, keeps its earlier mapping";
    EXPECT_EQ(KorvantaUserValue("MultiMonitorMode"), DWORD{2});
    EXPECT_EQ(Read(a_, "MonitorID"), c.monitorIdWritten ? 0u : 7u);
    EXPECT_EQ(Read(a_, "EnableDevice"), c.enableWritten ? 0u : 1u);
    EXPECT_EQ(Read(b_, "EnableDevice"), c.enableWritten ? 1u : 0u);
  }
}

TEST_F(MultiMonTest, UntouchedAreasAreSkippedAfterTenSecondsWithTheCountdownShown) {
  TwoMonitors();
  std::unique_ptr<TMultiMon> form(new TMultiMon(Application));
  const auto before = Mapping(a_);
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& shown) {
    TCanvas* canvas = shown.Canvas;
    // The window's first paint (the prompt again) is done before the count goes on.
    Application->ProcessMessages();
    const int longest = canvas->TextWidth("Wait 10 second to skip");
    for (int left = 9; left >= 1; --left) {
      rig_->AdvanceMs(1000);
      EXPECT_EQ(SkipCountdown, left);
      const String text = Format("Wait %d second to skip", left);
      EXPECT_TRUE(ShowsText(canvas, 1536, 0, text, clAqua)) << left;
      // The window shows nothing of the longer count before it right of the shorter text.
      const auto picture = kvvcl::test::GrabWindow(&shown);
      int leftover = 0;
      for (int y = 0; y < canvas->TextHeight(text); ++y) {
        for (int x = 1536 + canvas->TextWidth(text); x < 1536 + longest; ++x) {
          leftover += picture->Canvas->Pixels[x][y] != clAqua ? 1 : 0;
        }
      }
      EXPECT_EQ(leftover, 0) << left;
    }
    EXPECT_EQ(CurrentMonitorArea, 0);
    rig_->AdvanceMs(1000);
    EXPECT_EQ(CurrentMonitorArea, 1);
    EXPECT_EQ(SkipCountdown, 10);
    EXPECT_TRUE(ShowsText(canvas, 512, 0, "Wait 10 second to skip", clAqua));
    rig_->AdvanceMs(9000);
    EXPECT_EQ(shown.ModalResult, mrNone);
    rig_->AdvanceMs(1000);
    EXPECT_NE(shown.ModalResult, mrNone);
  });
  form->ShowModal();
  // No area was mapped: every controller keeps its mapping.
  EXPECT_EQ(Mapping(a_), before);
  EXPECT_EQ(Read(a_, "MultiMonitor"), 5u);
  EXPECT_EQ(Read(b_, "MultiMonitor"), 5u);
  EXPECT_FALSE(KorvantaUserValue("MultiMonitorMode"));
}

// S on every area maps no controller: none is confined to offsets it was never given, and the count
// of an earlier mapping stays.
TEST_F(MultiMonTest, SkippingEveryAreaLeavesTheMappingAsItWas) {
  TwoMonitors();
  WriteKorvantaUserValue("MultiMonitorMode", 3);
  const auto beforeA = Mapping(a_);
  const auto beforeB = Mapping(b_);
  std::unique_ptr<TMultiMon> form(new TMultiMon(Application));
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& shown) {
    kvvcl::test::UserKey(&shown, 'S', 's');
    EXPECT_EQ(CurrentMonitorArea, 1);
    kvvcl::test::UserKey(&shown, 'S', 'S');
    EXPECT_NE(shown.ModalResult, mrNone);
  });
  form->ShowModal();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(Mapping(a_), beforeA);
  EXPECT_EQ(Mapping(b_), beforeB);
  EXPECT_EQ(Read(a_, "MultiMonitor"), 5u);
  EXPECT_EQ(Read(b_, "MultiMonitor"), 5u);
  EXPECT_EQ(KorvantaUserValue("MultiMonitorMode"), DWORD{3});
}

TEST_F(MultiMonTest, TouchFromNoKnownDeviceClosesWithTheErrorAndWritesNothing) {
  TwoMonitors();
  std::unique_ptr<TMultiMon> form(new TMultiMon(Application));
  const auto before = Mapping(a_);
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& shown) {
    kvvcl::test::UserMouse(&shown, kvvcl::test::MouseAction::kUp, mbLeft, 10, 10);
  });
  form->ShowModal();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Failed to find your device.");
  EXPECT_EQ(boxes_[0].caption, "Error");
  EXPECT_EQ(boxes_[0].type, UINT{MB_ICONWARNING});
  EXPECT_EQ(boxes_[0].owner, nullptr);
  EXPECT_EQ(Mapping(a_), before);
  EXPECT_EQ(Read(a_, "MultiMonitor"), 5u);
  EXPECT_FALSE(KorvantaUserValue("MultiMonitorMode"));
}

TEST_F(MultiMonTest, OneAreaWarnsAndSwitchesMultiMonitorOffWithoutPrompt) {
  WriteDisplayIni({{0, 0, 1024, 768, true}});
  std::unique_ptr<TMultiMon> form(new TMultiMon(Application));
  bool played = false;
  kvvcl::test::ScopedModalHook hook([&](TCustomForm&) { played = true; });
  form->ShowModal();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Only one monitor is detected. Please check your multiple monitor setting.");
  EXPECT_EQ(boxes_[0].caption, "WARNING");
  EXPECT_EQ(boxes_[0].type, UINT{MB_ICONWARNING});
  EXPECT_EQ(boxes_[0].owner, nullptr);
  EXPECT_EQ(Read(a_, "MultiMonitor"), 0u);
  EXPECT_EQ(Read(b_, "MultiMonitor"), 0u);
  EXPECT_FALSE(KorvantaUserValue("MultiMonitorMode"));
  EXPECT_FALSE(form->MessageTimer->Enabled);
}

TEST_F(MultiMonTest, NoAreaClosesAtOnceWithoutBoxOrWrite) {
  TwoMonitors();
  std::unique_ptr<TMultiMon> form(new TMultiMon(Application));
  MonitorAreaCount = 0;
  form->ShowModal();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(Read(a_, "MultiMonitor"), 5u);
  EXPECT_FALSE(KorvantaUserValue("MultiMonitorMode"));
}

TEST_F(MultiMonTest, OneWideMonitorRunsWithTwoAreas) {
  WriteDisplayIni({{0, 0, 3840, 1024, true}});
  std::unique_ptr<TMultiMon> form(new TMultiMon(Application));
  ASSERT_EQ(MonitorAreaCount, 2);
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& shown) {
    EXPECT_EQ(shown.Canvas->Pixels[100][100], clAqua);
    EXPECT_EQ(shown.Canvas->Pixels[1920][100], clWhite);
    kvvcl::test::UserKey(&shown, 's', 's');
    EXPECT_EQ(shown.Canvas->Pixels[1925][100], clAqua);
    ASSERT_TRUE(Touch(b_));
    kvvcl::test::UserMouse(&shown, kvvcl::test::MouseAction::kUp, mbRight, 10, 10);
  });
  form->ShowModal();
  EXPECT_TRUE(boxes_.empty());
  // Area 1 = {1921, 0, 3840, 1024} of 3840 x 1024 at 10 bits.
  EXPECT_EQ(Mapping(b_), (std::vector<DWORD>{512, 0, 512, 1024}));
  EXPECT_EQ(KorvantaUserValue(AreaValueName(b_, kComB)), DWORD{1});
  EXPECT_EQ(Read(b_, "MultiMonitor"), 2u);
  EXPECT_EQ(Read(a_, "MultiMonitor"), 5u);
  EXPECT_EQ(KorvantaUserValue("MultiMonitorMode"), DWORD{2});
}

// A controller that was never mapped (multi-monitor off, the driver's default offsets) and is left out
// of a run stays on the whole virtual screen: it is not confined to the default's top-left quarter.
// One controller mapped for both areas gets the count once, its last area's offsets in force.
TEST_F(MultiMonTest, OnlyTheControllersMappedInTheRunGetTheCount) {
  TwoMonitors();
  DeviceManager->setParameterAll("MultiMonitor", 0);
  const auto unmapped = Mapping(b_);
  std::unique_ptr<TMultiMon> form(new TMultiMon(Application));
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& shown) {
    ASSERT_TRUE(Touch(a_));
    kvvcl::test::UserMouse(&shown, kvvcl::test::MouseAction::kUp, mbLeft, 10, 10);
    ASSERT_EQ(CurrentMonitorArea, 1);
    kvvcl::test::UserMouse(&shown, kvvcl::test::MouseAction::kUp, mbLeft, 10, 10);
    EXPECT_NE(shown.ModalResult, mrNone);
  });
  form->ShowModal();
  EXPECT_TRUE(boxes_.empty());
  // Area 1 is the window's left half at 12 bits.
  EXPECT_EQ(Mapping(a_), (std::vector<DWORD>{0, 0, 2049, 4097}));
  EXPECT_EQ(Read(a_, "MultiMonitor"), 2u);
  EXPECT_EQ(Read(b_, "MultiMonitor"), 0u);
  EXPECT_EQ(Mapping(b_), unmapped);
  EXPECT_EQ(KorvantaUserValue("MultiMonitorMode"), DWORD{2});
}

}  // namespace
}  // namespace kvpaneltest
