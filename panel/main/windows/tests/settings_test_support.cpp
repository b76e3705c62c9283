// The device settings window's test fixture.
#include "settings_test_support.h"

#include <fstream>

#include "LangSystem.h"
#include "clock.h"
#include "CommandLine.h"
#include "paths.h"
#include "sysroot.h"
#include "windows.h"

namespace kvpaneltest {

DWORD ParameterCode(const std::string& name) {
  // The table ends at the row whose name is null; the search is a linear match on the name.
  for (const KorvantaParameterName* row = KorvantaParameterNames; row->name; ++row) {
    if (name == row->name) return row->code;
  }
  // An unknown name fails the test, and returns 0 so that the calling code can go on.
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

namespace {

std::string ParameterName(DWORD code) {
  for (const KorvantaParameterName* row = KorvantaParameterNames; row->name; ++row) {
    // This is the reverse lookup, used to turn logged codes back into names.
    if (row->code == code) return row->name;
  }
  // An unknown code becomes "code N" rather than a failure, so a comparison of writes shows it by
  // number.
  return "code " + std::to_string(code);
}

// A value under SOFTWARE\Korvanta of a hive.
template <class WriteValue>
void WriteKorvantaValue(HKEY root, WriteValue write) {
  TRegistry registry;
  registry.RootKey = root;
  // The key is created if it is missing; if it cannot be opened, the ASSERT returns before `write`
  // is called.
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
  write(registry);
}

}  // namespace

MovingClock::MovingClock(DeviceRig& rig)
    : thread_([this, &rig] {
        while (!done_) {
          // The clock moves 10 ms only while some thread is waiting with a timeout; otherwise the
          // loop only yields.
          if (kvplat::TimedWaiterCount() > 0) rig.AdvanceMs(10);
          std::this_thread::yield();
        }
      }) {}

MovingClock::~MovingClock() {
  // done_ is set before the join so the loop ends; a MovingClock must be destroyed before the rig
  // it uses.
  done_ = true;
  thread_.join();
}

void SettingsTest::SetUp() {
  // The rig is created first and reset last in TearDown, so everything else is set up and torn
  // down while it exists.
  rig_ = std::make_unique<DeviceRig>();
  Application->Initialize();
  ResetPanelGlobals();
  programFolder_ = kvplat::SystemRoot() / "drive_c" / "Program Files" / "Korvanta";
  std::filesystem::create_directories(programFolder_);
  // A "/" is appended so the provider returns the folder with a trailing separator.
  const String folder = (programFolder_.string() + "/").c_str();
  kvlang::SetProgramFolderProvider([folder] { return folder; });
  // By default any message box fails the test; tests that expect one install their own hook.
  boxes_ = std::make_unique<kvwin32::ScopedMessageBoxHook>([](const kvwin32::MessageBoxRequest& box) {
    ADD_FAILURE() << "message box " << box.caption << ": " << box.text;
    return IDOK;
  });
}

void SettingsTest::TearDown() {
  // The forms are deleted before opened_ is cleared, because each form was constructed with a
  // device owned there.
  for (TDeviceSettingForm* form : forms_) delete form;
  forms_.clear();
  kvvcl::test::ResetApplication();
  opened_.clear();
  OffsetIniFile.reset();
  FirmwareParaIniFile.reset();
  kvlang::SetProgramFolderProvider(nullptr);
  ResetPanelGlobals();
  boxes_.reset();
  rig_.reset();
}

KorvantaDevice* SettingsTest::AddDevice(const std::map<std::string, std::uint32_t>& values, const char* serviceName,
                                        const char* displayName, const char* apiName, int number) {
  kvusbstub::DeviceConfig config;
  config.apiName = apiName;
  config.number = number;
  // Each value is stored under its parameter code as a 32-bit value.
  for (const auto& [name, value] : values) config.values[ParameterCode(name)] = kvusbstub::Value32(value);
  EXPECT_TRUE(usb().AddDevice(config));
  const std::string deviceName = std::string(apiName) + std::to_string(number);
  // For example, apiName "KVUVega_API" with number 0 gives stub name "KVUVega_API0" and path
  // "\\.\KVUVega_API0".
  const std::string path = "\\\\.\\" + deviceName;
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  Opened opened;
  opened.kind = std::make_unique<KorvantaDriver>(displayName, KorvantaDriver::NumberedDevices);
  opened.kind->setApiName(apiName);
  opened.kind->setServiceName(serviceName);
  // The device is given a pointer to opened.kind, and both live in the same Opened entry.
  opened.device = std::make_unique<KorvantaDevice>(handle, opened.kind.get(), nullptr);
  KorvantaDevice* device = opened.device.get();
  opened_.push_back(std::move(opened));
  // Marking here makes WritesSinceMark cover everything after the device was added, up to the
  // first Mark call.
  marks_[deviceName] = usb().Requests(deviceName);
  return device;
}

// Unlike AddDevice, this sets no mark, and the device is always opened at KVSVega_API0.
KorvantaDevice* SettingsTest::OpenSimulatedVega(std::uint32_t com) {
  rig().StartSimulatedVega(com);
  HANDLE handle = CreateFileA("\\\\.\\KVSVega_API0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  Opened opened;
  opened.kind = std::make_unique<KorvantaDriver>("Korvanta Vega RS232", KorvantaDriver::NumberedDevices);
  opened.kind->setApiName("KVSVega_API");
  opened.kind->setServiceName("zrtvega");
  opened.device = std::make_unique<KorvantaDevice>(handle, opened.kind.get(), nullptr);
  KorvantaDevice* device = opened.device.get();
  opened_.push_back(std::move(opened));
  return device;
}

void SettingsTest::SetValue(const std::string& name, std::uint32_t value, const std::string& device) {
  ASSERT_TRUE(usb().SetValue(device, ParameterCode(name), kvusbstub::Value32(value)));
}

std::uint32_t SettingsTest::Value(const std::string& name, const std::string& device) {
  const auto value = usb().GetValue(device, ParameterCode(name));
  // A missing value, or one shorter than 4 bytes, reads as 0.
  if (!value || value->bytes.size() < 4) return 0;
  const auto& b = value->bytes;
  // The bytes are read little-endian, so {0x10, 0x27, 0, 0} gives 10000; b[3] is cast first
  // because a byte above 0x7F, promoted to int and shifted by 24, would overflow.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void SettingsTest::Fail(const std::string& name, const std::string& device) {
  ASSERT_TRUE(usb().FailCode(device, ParameterCode(name), static_cast<std::int32_t>(0xC0000001)));
}

// Once a test calls Mark, the writes made before the call are not counted.
void SettingsTest::Mark(const std::string& device) { marks_[device] = usb().Requests(device); }

namespace {
std::vector<kvusbstub::LogEntry> EntriesSince(kvusbstub::UsbStub& usb, const std::string& device, std::size_t mark) {
  const auto log = usb.Log(device);
  // `fresh` counts the requests since the mark; the log may hold fewer entries than that.
  const std::size_t fresh = usb.Requests(device) - mark;
  EXPECT_LE(fresh, log.size()) << "the log lost requests";
  // The result is the last min(fresh, log size) entries; for example, mark 5, 8 requests and 8
  // entries give the last 3.
  return {log.end() - static_cast<std::ptrdiff_t>(std::min(fresh, log.size())), log.end()};
}
}  // namespace

Writes SettingsTest::WritesSinceMark(const std::string& device) {
  Writes writes;
  // marks_[device] inserts 0 for a device that was never marked, so every logged entry counts.
  for (const auto& entry : EntriesSince(usb(), device, marks_[device])) {
    // Only entries that carry a value are counted, and IOCTL_WAIT_TOUCH_EVENT entries are left
    // out.
    if (entry.value && entry.code != IOCTL_WAIT_TOUCH_EVENT) writes.emplace_back(ParameterName(entry.code), *entry.value);
  }
  return writes;
}

std::vector<std::int64_t> SettingsTest::WriteTimesSinceMark(const std::string& device) {
  std::vector<std::int64_t> times;
  for (const auto& entry : EntriesSince(usb(), device, marks_[device])) {
    // Each log time is divided by 10000.
    if (entry.value) times.push_back(entry.time / 10000);
  }
  return times;
}

TDeviceSettingForm* SettingsTest::Construct(KorvantaDevice* device) {
  // The form is created with no main form and is owned by forms_, which deletes it in TearDown.
  auto* form = new TDeviceSettingForm(static_cast<TMainForm*>(nullptr), 0, device);
  forms_.push_back(form);
  return form;
}

TDeviceSettingForm* SettingsTest::Open(KorvantaDevice* device, TTabSheet* (*page)(TDeviceSettingForm&)) {
  TDeviceSettingForm* form = Construct(device);
  form->Caption = "Device";
  // An optional page is chosen before Show, so that page is the one filled first.
  if (page) form->PageControl1->ActivePage = page(*form);
  form->Show();
  return form;
}

void SettingsTest::WriteProgramFile(const std::string& name, const std::string& text) {
  // Parent folders are created so the name may include subfolders.
  std::filesystem::create_directories((programFolder_ / name).parent_path());
  // The file is truncated, so each call replaces the earlier text.
  std::ofstream(programFolder_ / name, std::ios::trunc) << text;
}

void SettingsTest::WriteKorvantaIni(const std::string& text) {
  // The Windows path is mapped to a host path, and the test fails if it cannot be mapped.
  const auto path = kvwin32::HostPath("C:\\Windows\\system32\\Korvanta.ini");
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  std::ofstream(*path, std::ios::trunc) << text;
}

void SettingsTest::SetUserInteger(const char* name, int value) {
  WriteKorvantaValue(HKEY_CURRENT_USER, [&](TRegistry& r) { r.WriteInteger(name, value); });
}

void SettingsTest::SetMachineInteger(const char* name, int value) {
  WriteKorvantaValue(HKEY_LOCAL_MACHINE, [&](TRegistry& r) { r.WriteInteger(name, value); });
}

void SettingsTest::SetMachineBool(const char* name, bool value) {
  WriteKorvantaValue(HKEY_LOCAL_MACHINE, [&](TRegistry& r) { r.WriteBool(name, value); });
}

}  // namespace kvpaneltest
