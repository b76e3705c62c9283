// Two taps of the system pointer on a form make the VCL's double-click: the control under the point
// gets OnDblClick and a mouse-down with ssDouble in place of the second press, as from a mouse.
#include <string>
#include <vector>

#include "clock.h"
#include "monitor_specs.h"
#include "pointer.h"
#include "sysroot.h"
#include "vcl_fixture.h"
#include "windisplay.h"

namespace {

using kvwin32::test::Mon;

constexpr std::uint16_t kAbsolute = 0x0001;
constexpr std::uint16_t kLeftDown = 0x0001;
constexpr std::uint16_t kLeftUp = 0x0002;

class TDoubleTapForm : public TForm {
  VCL_DECLARE_CLASS(TDoubleTapForm, TForm)
 public:
  explicit TDoubleTapForm(TComponent* owner) : TForm(owner) {
    BorderStyle = bsNone;
    Box = new TPaintBox(this);
    Box->Parent = this;
    Box->SetBounds(10, 10, 100, 80);
    Box->OnMouseDown = [this](TObject*, TMouseButton, TShiftState s, int x, int y) {
      Note(s.Contains(ssDouble) ? "box double down" : "box down", x, y);
    };
    Box->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int x, int y) { Note("box up", x, y); };
    Box->OnClick = [this](TObject*) { Said.push_back("box click"); };
    Box->OnDblClick = [this](TObject*) { Said.push_back("box dblclick"); };
    List = new TListView(this);
    List->Parent = this;
    List->ViewStyle = vsList;
    List->SetBounds(150, 10, 120, 80);
    List->Items->Add()->Caption = "first";
    List->Items->Add()->Caption = "second";
    List->OnDblClick = [this](TObject*) { Said.push_back("list dblclick " + std::to_string(List->ItemIndex)); };
    Button = new TButton(this);
    Button->Parent = this;
    Button->SetBounds(150, 120, 80, 30);
    Button->OnClick = [this](TObject*) { Said.push_back("button click"); };
  }
  void Note(const std::string& what, int x, int y) { Said.push_back(what + " " + std::to_string(x) + "," + std::to_string(y)); }

  TPaintBox* Box;
  TListView* List;
  TButton* Button;
  std::vector<std::string> Said;
};

// One 800 x 600 monitor; the form at (100, 100), so a client point is the screen point less 100.
class DoubleTapTest : public VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    kvwin32::ResetPointerForTest();
    form_ = new TDoubleTapForm(Application);
    form_->SetBounds(100, 100, 300, 200);
    form_->Show();
    Application->ProcessMessages();
  }
  void TearDown() override {
    VclTest::TearDown();
    kvwin32::ResetPointerForTest();
  }

  // A tap of the machine's pointer at a client point of the form, then what waits is handled.
  void Tap(int x, int y) {
    for (const std::uint16_t buttons : {kLeftDown, kLeftUp}) {
      kvwin32::DeliverPointerSample("\\\\.\\KVSVega_API0", kAbsolute, buttons,
                                    static_cast<std::int32_t>((x + 100) * 65536LL / 800 + 1),
                                    static_cast<std::int32_t>((y + 100) * 65536LL / 600 + 1));
      Application->ProcessMessages();
    }
  }

  kvplat::ScopedVirtualClock clock_;
  kvplat::ScopedSystemRoot root_;
  kvwin32::ScopedMonitors monitors_{{Mon(0, 0, 800, 600, true)}};
  TDoubleTapForm* form_ = nullptr;
};

TEST_F(DoubleTapTest, TwoTapsOnAControlAreItsDoubleClick) {
  Tap(30, 40);
  clock_.AdvanceMs(300);
  Tap(31, 41);
  // As the VCL has it from a mouse: the second press is the double-click and a down with ssDouble,
  // and its release clicks nothing.
  EXPECT_EQ(form_->Said, (std::vector<std::string>{"box down 20,30", "box click", "box up 20,30", "box dblclick",
                                                   "box double down 21,31", "box up 21,31"}));
}

TEST_F(DoubleTapTest, TapsTooSlowOrTooFarApartAreTwoClicks) {
  Tap(30, 40);
  clock_.AdvanceMs(GetDoubleClickTime() + 1);
  Tap(30, 40);
  Tap(40, 40);
  EXPECT_EQ(form_->Said, (std::vector<std::string>{"box down 20,30", "box click", "box up 20,30", "box down 20,30",
                                                   "box click", "box up 20,30", "box down 30,30", "box click",
                                                   "box up 30,30"}));
}

TEST_F(DoubleTapTest, TwoTapsOnAListItemSelectItAndDoubleClickTheList) {
  ASSERT_EQ(form_->List->ItemIndex, -1);
  Tap(165, 17);
  EXPECT_EQ(form_->List->ItemIndex, 0);
  Tap(165, 17);
  // A double-click on the list away from its items is the list's too; the selection stays.
  Tap(200, 75);
  Tap(200, 75);
  EXPECT_EQ(form_->Said, (std::vector<std::string>{"list dblclick 0", "list dblclick 0"}));
}

TEST_F(DoubleTapTest, TwoTapsOnAButtonClickItTwice) {
  Tap(190, 135);
  Tap(190, 135);
  EXPECT_EQ(form_->Said, (std::vector<std::string>{"button click", "button click"}));
}

}  // namespace
