// Pop-ups and the system pointer: a pop-up menu, a combo box's open list and a message box take touches
// played as the machine's pointer input at the places they draw their items, also while the toolkit's
// own loop of the menu or the box waits; a press outside a pop-up closes it without a choice.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "monitor_specs.h"
#include "pointer.h"
#include "sysroot.h"
#include "vcl_fixture.h"
#include "window_picture.h"
#include "windisplay.h"

namespace {

using kvwin32::test::Mon;

constexpr std::uint16_t kAbsoluteVirtual = 0x0003;
constexpr std::uint16_t kLeftDown = 0x0001;
constexpr std::uint16_t kLeftUp = 0x0002;
constexpr UINT kRunStep = WM_USER + 1;
// How long a pop-up's loop may wait for its steps: they run at once, even under load, when the loop
// serves the Win32 queue.
constexpr std::chrono::seconds kLoopDeadline{10};

TPoint Centre(const TRect& r) { return TPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }

bool Inside(const TRect& r, const TPoint& p) { return p.x >= r.Left && p.x < r.Right && p.y >= r.Top && p.y < r.Bottom; }

// Keeps the picture of a window of this program as name.png in KV_PICTURE_DIR, when that is set.
void KeepPicture(HWND window, const std::string& name) {
  const char* folder = std::getenv("KV_PICTURE_DIR");
  if (!folder || !*folder || !window || !kvwin32::SaveWindowPicture(window)) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::copy_file(kvwin32::WindowPicturePath(window), std::filesystem::path(folder) / (name + ".png"),
                             std::filesystem::copy_options::overwrite_existing, ec);
}

// One 800 x 600 monitor.
class PointerPopupTest : public VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    kvwin32::ResetPointerForTest();
    // Steps posted to it run in whatever loop handles the queue next: the menu's or the box's own.
    steps_ = kvwin32::CreateLocalWindow("TStepWindow", "", [this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg != kRunStep || pending_.empty()) return 0;
      auto step = std::move(pending_.front());
      pending_.erase(pending_.begin());
      step();
      return 0;
    });
  }
  void TearDown() override {
    pending_.clear();  // steps that never ran refer to the test's own variables, gone by now
    Application->ProcessMessages();
    DestroyWindow(steps_);
    VclTest::TearDown();
    kvwin32::ResetPointerForTest();
  }

  // Runs the step once the messages queued before it are handled, in the loop that handles them.
  void Later(std::function<void()> step) {
    pending_.push_back(std::move(step));
    PostMessageA(steps_, kRunStep, 0, 0);
  }

  // The machine's pointer input at a point of the screen; nothing waits for it to be handled.
  static void Sample(const TPoint& p, std::uint16_t buttons = 0) {
    const auto sx = static_cast<std::int32_t>(p.x * 65536LL / 800 + 1);
    const auto sy = static_cast<std::int32_t>(p.y * 65536LL / 600 + 1);
    kvwin32::DeliverPointerSample("\\\\.\\KVSVega_API0", kAbsoluteVirtual, buttons, sx, sy);
  }
  static void Tap(const TPoint& p) {
    Sample(p, kLeftDown);
    Sample(p, kLeftUp);
  }
  // A tap, then what waits is handled.
  static void TapAndHandle(const TPoint& p) {
    Tap(p);
    Application->ProcessMessages();
  }

  kvplat::ScopedSystemRoot root_;
  kvwin32::ScopedMonitors monitors_{{Mon(0, 0, 800, 600, true)}};
  HWND steps_ = nullptr;
  std::vector<std::function<void()>> pending_;
};

// A form with a menu of three lines, a hidden one and a separator between.
struct MenuForm {
  explicit MenuForm(std::vector<std::string>* said) {
    form = new TForm(Application);
    form->BorderStyle = bsNone;
    form->SetBounds(100, 80, 500, 400);
    menu = new TPopupMenu(form);
    for (const char* caption : {"&Show Grid", "S&how Pen Location", "&Pen Width", "-", "&Exit"}) {
      auto* item = new TMenuItem(form);
      item->Caption = caption;
      item->OnClick = [said, caption](TObject*) { said->push_back(caption); };
      menu->Items->Add(item);
      items.push_back(item);
    }
    items[2]->Visible = false;
    form->Show();
    Application->ProcessMessages();
  }
  TForm* form;
  TPopupMenu* menu;
  std::vector<TMenuItem*> items;
};

TEST_F(PointerPopupTest, APopupMenuTakesATouchOnAnItemWhileItsLoopWaits) {
  std::vector<std::string> said;
  MenuForm f(&said);
  for (int choice : {4, 0}) {
    std::optional<TRect> item;
    HWND menuWindow = nullptr;
    Later([&] {
      menuWindow = FindWindowA("#32768", nullptr);
      item = kvvcl::test::ShownMenuItemRect(f.items[choice]);
      KeepPicture(menuWindow, "popup-menu-before-" + std::to_string(choice));
      if (item) Tap(Centre(*item));
      // Runs after the touch was handled: a menu still open did not take it.
      Later([&] {
        if (!kvvcl::test::ShownMenuItemRect(f.items[choice])) return;
        ADD_FAILURE() << "the menu stayed open";
        KeepPicture(menuWindow, "popup-menu-after-" + std::to_string(choice));
        kvvcl::test::ClosePopups();
      });
    });
    const kvvcl::test::ScopedToolkitDeadline deadline(kLoopDeadline);
    f.menu->Popup(f.form->Left + 3, f.form->Top + 3);
    ASSERT_FALSE(deadline.Expired()) << "the menu's loop did not run the posted steps";
    ASSERT_TRUE(item) << choice;
    ASSERT_NE(menuWindow, nullptr);
    // The menu opened where it was asked to, and the pointer's hit test saw it there.
    EXPECT_TRUE(Inside(TRect(103, 83, 800, 600), TPoint(item->Left, item->Top))) << item->Left << "," << item->Top;
    EXPECT_EQ(said, (std::vector<std::string>{f.items[choice]->GetCaption().str()}));
    said.clear();
    Application->ProcessMessages();
    // The menu's window went with the menu.
    EXPECT_FALSE(IsWindow(menuWindow));
    EXPECT_EQ(FindWindowA("#32768", nullptr), nullptr);
  }
}

TEST_F(PointerPopupTest, APressOutsideAPopupMenuClosesItWithoutAChoice) {
  std::vector<std::string> said;
  MenuForm f(&said);
  bool shown = false;
  Later([&] {
    const auto item = kvvcl::test::ShownMenuItemRect(f.items[0]);
    shown = item.has_value();
    HWND menuWindow = FindWindowA("#32768", nullptr);
    RECT placed{};
    EXPECT_TRUE(GetWindowRect(menuWindow, &placed));
    EXPECT_EQ(placed.left, 103);
    EXPECT_EQ(placed.top, 83);
    // Far below the menu, on the form: the menu gets the press, wherever it lands.
    Tap(TPoint(500, 450));
    Later([&] {
      if (!kvvcl::test::ShownMenuItemRect(f.items[0])) return;
      ADD_FAILURE() << "the menu stayed open";
      kvvcl::test::ClosePopups();
    });
  });
  const kvvcl::test::ScopedToolkitDeadline deadline(kLoopDeadline);
  f.menu->Popup(f.form->Left + 3, f.form->Top + 3);
  ASSERT_FALSE(deadline.Expired()) << "the menu's loop did not run the posted steps";
  EXPECT_TRUE(shown);
  EXPECT_TRUE(said.empty());
  // The form under the point took nothing from the press that closed the menu; a tap on it now is its own.
  Application->ProcessMessages();
  EXPECT_EQ(kvwin32::PointerWindowFromPoint(POINT{500, 450}), f.form->Handle);
}

// A settings-like form with a drop-down list.
struct ComboForm {
  explicit ComboForm(std::vector<std::string>* said) {
    form = new TForm(Application);
    form->BorderStyle = bsNone;
    form->SetBounds(150, 100, 400, 300);
    combo = new TComboBox(form);
    combo->Parent = form;
    combo->Style = csDropDownList;
    combo->SetBounds(40, 60, 180, 21);
    for (const char* mode : {"Pen Input Emulation", "Click On Touch", "Mouse Emulation", "Click On Release"}) {
      combo->Items->Add(mode);
    }
    combo->ItemIndex = 0;
    combo->OnChange = [this, said](TObject*) { said->push_back("change " + std::to_string(combo->ItemIndex)); };
    combo->OnSelect = [this, said](TObject*) { said->push_back("select " + std::to_string(combo->ItemIndex)); };
    form->Show();
    Application->ProcessMessages();
  }
  TPoint ComboCentre() const { return combo->ClientToScreen(TPoint(combo->Width / 2, combo->Height / 2)); }
  TForm* form;
  TComboBox* combo;
};

TEST_F(PointerPopupTest, AComboListTakesATouchOnALineAndAPressOutsideClosesIt) {
  std::vector<std::string> said;
  ComboForm f(&said);
  // A tap on the box opens its list.
  TapAndHandle(f.ComboCentre());
  ASSERT_TRUE(kvvcl::test::ComboListShown(f.combo));
  HWND list = FindWindowA("ComboLBox", nullptr);
  ASSERT_NE(list, nullptr);
  KeepPicture(list, "combo-list-before");
  KeepPicture(f.form->Handle, "combo-form-list-open");
  // A tap on a line picks it, as a user's choice does, and closes the list.
  const auto line = kvvcl::test::ShownComboItemRect(f.combo, 1);
  ASSERT_TRUE(line);
  TapAndHandle(Centre(*line));
  EXPECT_FALSE(kvvcl::test::ComboListShown(f.combo));
  EXPECT_EQ(f.combo->ItemIndex, 1);
  EXPECT_EQ(said, (std::vector<std::string>{"select 1", "change 1"}));
  KeepPicture(f.form->Handle, "combo-form-after");
  said.clear();
  // Open again; a press outside the list closes it and picks nothing.
  TapAndHandle(f.ComboCentre());
  ASSERT_TRUE(kvvcl::test::ComboListShown(f.combo));
  const auto far = kvvcl::test::ShownComboItemRect(f.combo, 3);
  ASSERT_TRUE(far);
  TapAndHandle(TPoint(f.form->Left + 380, f.form->Top + 280));
  EXPECT_FALSE(kvvcl::test::ComboListShown(f.combo));
  EXPECT_EQ(f.combo->ItemIndex, 1);
  EXPECT_TRUE(said.empty());
  // Closed, the list no longer takes the pointer: a tap where its last line was reaches the form.
  EXPECT_EQ(kvwin32::PointerWindowFromPoint(POINT{Centre(*far).x, Centre(*far).y}), f.form->Handle);
}

TEST_F(PointerPopupTest, AMessageBoxTakesATouchOnItsButtonWhileItsLoopWaits) {
  kvvcl::test::ScopedShownMessageBoxes shown;
  std::optional<TRect> button;
  HWND boxWindow = nullptr;
  Later([&] {
    boxWindow = FindWindowA("#32770", "Calibration");
    button = kvvcl::test::ShownMessageBoxButtonRect(IDNO);
    KeepPicture(boxWindow, "message-box-before");
    if (button) Tap(Centre(*button));
    Later([&] {
      if (!kvvcl::test::ShownMessageBoxButtonRect(IDNO)) return;
      ADD_FAILURE() << "the box stayed open";
      kvvcl::test::AnswerMessageBox(IDYES);
    });
  });
  const kvvcl::test::ScopedToolkitDeadline deadline(kLoopDeadline);
  const int answer = MessageBoxA(nullptr, "Save the calibration?", "Calibration", MB_YESNO | MB_ICONQUESTION);
  ASSERT_FALSE(deadline.Expired()) << "the box's loop did not run the posted steps";
  ASSERT_TRUE(button);
  EXPECT_NE(boxWindow, nullptr);
  EXPECT_EQ(answer, IDNO);
}

// A touch goes straight to the widget under it: only the modal check keeps a tap on a window behind
// an open modal form or box from clicking there. The tap on the modal window's own button shows the
// touches arrive at all.
enum class ModalKind { kForm, kMessageBox };

std::string NameOf(ModalKind kind) { return kind == ModalKind::kForm ? "Form" : "MessageBox"; }
void PrintTo(ModalKind kind, std::ostream* os) { *os << NameOf(kind); }

class ModalBlocksTest : public PointerPopupTest, public ::testing::WithParamInterface<ModalKind> {};

TEST_P(ModalBlocksTest, ATapOnAButtonBehindAnOpenModalWindowDoesNothing) {
  auto* behind = new TForm(Application);
  behind->BorderStyle = bsNone;
  behind->SetBounds(0, 0, 300, 150);
  auto* behindButton = new TButton(behind);
  behindButton->Parent = behind;
  behindButton->SetBounds(20, 20, 100, 30);
  int behindClicks = 0;
  behindButton->OnClick = [&](TObject*) { ++behindClicks; };
  behind->Show();
  Application->ProcessMessages();
  const TPoint behindCentre(70, 35);

  if (GetParam() == ModalKind::kForm) {
    auto* modal = new TForm(Application);
    modal->BorderStyle = bsNone;
    modal->SetBounds(400, 300, 300, 200);
    auto* ok = new TButton(modal);
    ok->Parent = modal;
    ok->SetBounds(100, 100, 100, 30);
    ok->OnClick = [modal](TObject*) { modal->ModalResult = mrOk; };
    Later([&] {
      TapAndHandle(behindCentre);
      EXPECT_EQ(behindClicks, 0) << "the tap behind the modal form clicked";
      Tap(TPoint(550, 415));
      Later([modal] {
        if (modal->ModalResult != mrNone) return;
        ADD_FAILURE() << "the modal form's own button took no tap";
        modal->ModalResult = mrCancel;
      });
    });
    EXPECT_EQ(modal->ShowModal(), mrOk);
  } else {
    kvvcl::test::ScopedShownMessageBoxes shown;
    Later([&] {
      TapAndHandle(behindCentre);
      EXPECT_EQ(behindClicks, 0) << "the tap behind the message box clicked";
      const std::optional<TRect> ok = kvvcl::test::ShownMessageBoxButtonRect(IDOK);
      ASSERT_TRUE(ok);
      Tap(Centre(*ok));
      Later([] {
        if (!kvvcl::test::ShownMessageBoxButtonRect(IDOK)) return;
        ADD_FAILURE() << "the box's own button took no tap";
        kvvcl::test::AnswerMessageBox(IDCANCEL);
      });
    });
    EXPECT_EQ(MessageBoxA(nullptr, "Calibration saved.", "Calibration", MB_OK), IDOK);
  }
  EXPECT_EQ(behindClicks, 0);
  // With the modal window gone, the same tap clicks.
  TapAndHandle(behindCentre);
  EXPECT_EQ(behindClicks, 1);
}

INSTANTIATE_TEST_SUITE_P(Modal, ModalBlocksTest, ::testing::Values(ModalKind::kForm, ModalKind::kMessageBox),
                         [](const ::testing::TestParamInfo<ModalKind>& info) { return NameOf(info.param); });

}  // namespace
