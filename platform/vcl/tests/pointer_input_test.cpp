// Forms and the system pointer: touches played as the machine's pointer input reach the control under
// the point in client coordinates; maximised forms cover their monitor of the Win32 layer.
#include <string>
#include <vector>

#include "monitor_specs.h"
#include "pointer.h"
#include "sysroot.h"
#include "vcl_fixture.h"
#include "windisplay.h"

namespace {

using kvwin32::test::Mon;

constexpr std::uint16_t kAbsoluteVirtual = 0x0003;
constexpr std::uint16_t kLeftDown = 0x0001;
constexpr std::uint16_t kLeftUp = 0x0002;

// A form with a paint box and a button that write down what they get.
class TProbeForm : public TForm {
  VCL_DECLARE_CLASS(TProbeForm, TForm)
 public:
  explicit TProbeForm(TComponent* owner) : TForm(owner) {
    BorderStyle = bsNone;
    Box = new TPaintBox(this);
    Box->Parent = this;
    Box->SetBounds(10, 10, 100, 80);
    Box->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int x, int y) { Note("box down", x, y); };
    Box->OnMouseMove = [this](TObject*, TShiftState s, int x, int y) { Note(s.Contains(ssLeft) ? "box drag" : "box move", x, y); };
    Box->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int x, int y) { Note("box up", x, y); };
    Button = new TButton(this);
    Button->Parent = this;
    Button->SetBounds(150, 100, 80, 30);
    Button->OnClick = [this](TObject*) { Said.push_back("click"); };
    OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int x, int y) { Note("form down", x, y); };
    OnResize = [this](TObject*) { ++Resizes; };
  }
  void Note(const std::string& what, int x, int y) { Said.push_back(what + " " + std::to_string(x) + "," + std::to_string(y)); }

  TPaintBox* Box;
  TButton* Button;
  std::vector<std::string> Said;
  int Resizes = 0;
};

// Two monitors: 640 x 480 left of the 800 x 600 primary one; the virtual screen is 1440 x 600 from -640.
class PointerFormTest : public VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    kvwin32::ResetPointerForTest();
  }
  void TearDown() override {
    VclTest::TearDown();
    kvwin32::ResetPointerForTest();
  }

  TProbeForm* ShowProbe(int left, int top) {
    auto* form = new TProbeForm(Application);
    form->SetBounds(left, top, 300, 200);
    form->Show();
    Application->ProcessMessages();
    return form;
  }

  // The machine's pointer input at a point of the screen, then what waits is handled.
  static void Touch(int x, int y, std::uint16_t buttons = 0) {
    const auto sx = static_cast<std::int32_t>((x + 640) * 65536LL / 1440 + 1);
    const auto sy = static_cast<std::int32_t>(y * 65536LL / 600 + 1);
    kvwin32::DeliverPointerSample("\\\\.\\KVSVega_API0", kAbsoluteVirtual, buttons, sx, sy);
    Application->ProcessMessages();
  }

  kvplat::ScopedSystemRoot root_;
  kvwin32::ScopedMonitors monitors_{{Mon(-640, 0, 640, 480), Mon(0, 0, 800, 600, true)}};
};

TEST_F(PointerFormTest, TouchesReachTheControlUnderThePointInItsClientCoordinates) {
  TProbeForm* form = ShowProbe(-600, 50);
  // Down on the paint box, a drag on it, up.
  Touch(-570, 90, kLeftDown);
  Touch(-560, 95);
  Touch(-560, 95, kLeftUp);
  EXPECT_EQ(form->Said, (std::vector<std::string>{"box move 20,30", "box down 20,30", "box drag 30,35", "box up 30,35"}));
  form->Said.clear();
  // A tap on the button clicks it; a tap on the form itself is the form's.
  Touch(-440, 160, kLeftDown);
  Touch(-440, 160, kLeftUp);
  Touch(-350, 60, kLeftDown);
  Touch(-350, 60, kLeftUp);
  EXPECT_EQ(form->Said, (std::vector<std::string>{"click", "form down 250,10"}));
}

TEST_F(PointerFormTest, TheControlAButtonWentDownOnKeepsThePointer) {
  TProbeForm* form = ShowProbe(100, 100);
  TProbeForm* other = ShowProbe(500, 100);
  // Down on the paint box, up over the button of another form: both go to the paint box, nothing
  // is clicked.
  Touch(150, 150, kLeftDown);
  Touch(660, 210);
  Touch(660, 210, kLeftUp);
  EXPECT_EQ(form->Said, (std::vector<std::string>{"box move 40,40", "box down 40,40", "box drag 550,100", "box up 550,100"}));
  EXPECT_TRUE(other->Said.empty());
  // Down on a button, up off it: no click.
  Touch(260, 210, kLeftDown);
  Touch(150, 150, kLeftUp);
  EXPECT_EQ(form->Said.size(), 4u);
  // A disabled button passes the touch to its form.
  form->Button->Enabled = false;
  Touch(260, 210, kLeftDown);
  Touch(260, 210, kLeftUp);
  EXPECT_EQ(form->Said.back(), "form down 160,110");
}

TEST_F(PointerFormTest, AMaximisedFormCoversItsMonitor) {
  struct Case {
    int left, top;
    RECT monitor;
  } cases[] = {{-500, 100, RECT{-640, 0, 0, 480}}, {200, 200, RECT{0, 0, 800, 600}}};
  for (const auto& c : cases) {
    auto* form = new TProbeForm(Application);
    form->SetBounds(c.left, c.top, 300, 200);
    form->WindowState = wsMaximized;
    form->Show();
    Application->ProcessMessages();
    EXPECT_EQ(form->WindowState, wsMaximized);
    EXPECT_EQ((std::vector<int>{form->Left, form->Top, form->Width, form->Height}),
              (std::vector<int>{c.monitor.left, c.monitor.top, c.monitor.right - c.monitor.left, c.monitor.bottom - c.monitor.top}))
        << c.left;
    EXPECT_GE(form->Resizes, 1) << c.left;
    // The pointer finds it there: a touch at the monitor's corner is the form's client origin.
    Touch(c.monitor.left + 1, c.monitor.top + 1, kLeftDown);
    Touch(c.monitor.left + 1, c.monitor.top + 1, kLeftUp);
    ASSERT_FALSE(form->Said.empty());
    EXPECT_EQ(form->Said.back(), "form down 1,1");
    // Restored, it has its place back.
    form->WindowState = wsNormal;
    Application->ProcessMessages();
    EXPECT_EQ((std::vector<int>{form->Left, form->Top, form->Width, form->Height}), (std::vector<int>{c.left, c.top, 300, 200}));
    delete form;
  }
  EXPECT_EQ(Screen->Width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(Screen->Height, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(Screen->Width, 800);
}

}  // namespace
