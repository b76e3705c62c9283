// The main window tests' fixture (see the header).
#include "main_window_fixture.h"

#include <algorithm>
#include <cctype>

#include "devnotify.h"
#include "usbstub.h"

namespace kvpaneltest {

// Each test gets its own rig, launch hook and message box hook; none of them outlives the fixture.
MainWindowTest::MainWindowTest()
    : rig_(std::make_unique<DeviceRig>()),
      launch_([this](const kvwin32::LaunchRequest& request) -> UINT {
        std::string file = request.file;
        // A lower-case copy of the file name, so that the lower-case keys of launchAnswers_ match
        // any spelling.
        std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto& [name, answer] : launchAnswers_) {
          // Suffix match, so "C:\\dir\\Install.exe" matches "install.exe"; the first matching
          // entry wins.
          if (file.size() >= name.size() && file.compare(file.size() - name.size(), name.size(), name) == 0) return answer;
        }
        // Above 32 the shell calls counts as success, so an unlisted program seems to have
        // started.
        return 33;
      }),
      boxHook_([this](const kvwin32::MessageBoxRequest& request) {
        // Recorded and answered with IDOK at once, so no box ever waits for a user.
        boxes_.push_back(request);
        return IDOK;
      }) {
  Application->Initialize();
}

// The application is reset first, which frees its forms; the device list outlives them and is
// deleted after, then the panel globals are cleared so that the next test starts fresh.
MainWindowTest::~MainWindowTest() {
  kvvcl::test::ResetApplication();
  delete DeviceManager;
  DeviceManager = nullptr;
  ResetPanelGlobals();
  InstallerBusy = false;
  // Construction fills this global only when it takes AppDataPath, so a value left over would leak
  // into the next test.
  GestureIniPath[0] = '\0';
  std::fill(std::begin(InterfaceNotifyHandles), std::end(InterfaceNotifyHandles), nullptr);
  kvwin32::ResetDeviceNotificationsForTest();
  // The rig goes last, after every device handle that uses it has been let go.
  rig_.reset();
}

void MainWindowTest::AddUsbDevice(int number, std::uint16_t model) {
  kvusbstub::DeviceConfig config;
  config.apiName = KV_API_VEGA_USB;
  config.number = number;
  // ProductNumber carries the model in its high 16 bits: model 4000 (0xFA0) gives 0x0FA00000.
  config.values[0x223CA8] = kvusbstub::Value32(std::uint32_t{model} << 16);  // ProductNumber
  ASSERT_TRUE(rig().usb().AddDevice(config));
}

TMainForm* MainWindowTest::CreateMainForm() {
  Application->CreateForm(&form_);
  return form_;
}

TMainForm* MainWindowTest::CreateShownMainForm() {
  // Show and then Pump, so that the shown pages' show handlers have run before the test goes on.
  CreateMainForm()->Show();
  Pump();
  return form_;
}

void MainWindowTest::DestroyMainForm() {
  form_->Free();
  form_ = nullptr;
  // The device list outlives the form, so it is deleted on its own, and the next CreateMainForm
  // builds a new one.
  delete DeviceManager;
  DeviceManager = nullptr;
}

namespace {

// OpenKey with true creates the key when it is missing; an ASSERT failure returns only from this
// helper.
template <class Write>
void WriteKey(HKEY root, Write write) {
  TRegistry registry;
  registry.RootKey = root;
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
  write(registry);
}

}  // namespace

void MainWindowTest::SetMachineInteger(const char* name, int value) {
  WriteKey(HKEY_LOCAL_MACHINE, [&](TRegistry& r) { r.WriteInteger(name, value); });
}

void MainWindowTest::SetMachineString(const char* name, const std::string& value) {
  WriteKey(HKEY_LOCAL_MACHINE, [&](TRegistry& r) { r.WriteString(name, value.c_str()); });
}

void MainWindowTest::SetUserInteger(const char* name, int value) {
  WriteKey(HKEY_CURRENT_USER, [&](TRegistry& r) { r.WriteInteger(name, value); });
}

std::optional<int> MainWindowTest::UserInteger(const char* name) {
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  // nullopt when the key or the value is missing, so "not stored" can be told apart from 0.
  if (!registry.OpenKey("SOFTWARE\\Korvanta", false) || !registry.ValueExists(name)) return std::nullopt;
  return registry.ReadInteger(name);
}

// Compares the glyph pixel by pixel with the on or off image; a missing glyph or a different size
// means no match.
bool MainWindowTest::ShowsLamp(TBitBtn* button, bool on) {
  TBitmap* glyph = button->Glyph;
  TBitmap* lamp = (on ? form_->LedONImage : form_->LedOFFImage)->Picture->Bitmap;
  if (!glyph || glyph->Width != lamp->Width || glyph->Height != lamp->Height) return false;
  for (int y = 0; y < lamp->Height; ++y) {
    for (int x = 0; x < lamp->Width; ++x) {
      if (glyph->Canvas->Pixels[x][y] != lamp->Canvas->Pixels[x][y]) return false;
    }
  }
  return true;
}

}  // namespace kvpaneltest
