// The calibration dialogs: the save question and the chained-calibration prompt, played inside the
// modal hook as a user would.
#include <memory>

#include "CaliMsgBox.h"
#include "NextCalib.h"
#include "panel_form_test.h"

namespace {

using kvpaneltest::PanelFormTest;
using kvvcl::test::ScopedModalHook;

// Fixture for both calibration dialogs; MakeOwner gives each dialog a borderless owner that is
// already shown, so where the dialog lands can be checked against the owner's exact bounds.
class CalibDialogsTest : public PanelFormTest {
 protected:
  // An owner standing where the calibration window or the settings window would.
  TForm* MakeOwner(int left, int top, int width, int height) {
    // Owned by Application, so the test never frees it; MakeOwner(100, 40, 1000, 700) puts its
    // centre at (600, 390).
    auto* owner = new TForm(Application);
    owner->BorderStyle = bsNone;
    owner->SetBounds(left, top, width, height);
    owner->Show();
    return owner;
  }
};

// ---- Save question -------------------------------------------------------------------------------

struct SaveCase {
  // The instantiation's name generator returns this as the test name, so each must be unique and a
  // valid name.
  const char* name;
  bool earlierYes;  // a question answered Yes before this one
  enum { kYes, kNo, kCloseBox, kNothing } play;
  // What CalibSaveAnswer must hold once ShowModal returns: 1 for Yes, 0 for every other way of
  // closing.
  std::uint8_t answer;
};

class SaveQuestionTest : public CalibDialogsTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveQuestionTest, LeavesTheAnswerOfTheWayItWasClosed) {
  const SaveCase& c = GetParam();
  TForm* owner = MakeOwner(0, 0, 800, 600);
  // A question answered Yes first leaves CalibSaveAnswer at 1, so the AfterYes cases prove that No
  // or the close box clears an earlier Yes.
  if (c.earlierYes) {
    ScopedModalHook yes([](TCustomForm& f) { kvvcl::test::UserClick(static_cast<TCalibMsgForm&>(f).YesBn); });
    std::unique_ptr<TCalibMsgForm>(new TCalibMsgForm(owner))->ShowModal();
    ASSERT_EQ(CalibSaveAnswer, 1);
  }
  // Forcing 1 means only the new question's construction can bring it back to 0, which is why the
  // question is built before the hook is installed.
  CalibSaveAnswer = 1;
  std::unique_ptr<TCalibMsgForm> question(new TCalibMsgForm(owner));
  EXPECT_EQ(CalibSaveAnswer, 0) << "every question starts at No";
  // Runs while the dialog is modal and acts on it as the user would; capturing c by reference
  // holds because the hook lives no longer than this test body.
  ScopedModalHook hook([&](TCustomForm& f) {
    auto& form = static_cast<TCalibMsgForm&>(f);
    switch (c.play) {
      case SaveCase::kYes: kvvcl::test::UserClick(form.YesBn); break;
      case SaveCase::kNo: kvvcl::test::UserClick(form.NoBn); break;
      case SaveCase::kCloseBox: kvvcl::test::UserClose(&form); break;
      case SaveCase::kNothing: break;
    }
  });
  question->ShowModal();
  EXPECT_EQ(CalibSaveAnswer, c.answer);
  // However it was closed, the dialog must end hidden.
  EXPECT_FALSE(question->Visible);
}

INSTANTIATE_TEST_SUITE_P(Answers, SaveQuestionTest,
                         ::testing::Values(SaveCase{"Yes", false, SaveCase::kYes, 1},
                                           SaveCase{"No", false, SaveCase::kNo, 0},
                                           SaveCase{"NoAfterYes", true, SaveCase::kNo, 0},
                                           SaveCase{"CloseBox", false, SaveCase::kCloseBox, 0},
                                           SaveCase{"CloseBoxAfterYes", true, SaveCase::kCloseBox, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Centre x must be 100 + 1000 / 2 = 600 and centre y 40 + 700 / 2 = 390, each taken as the form's
// left or top plus half its size.
TEST_F(CalibDialogsTest, SaveQuestionFramesCentredOnItsOwner) {
  TForm* owner = MakeOwner(100, 40, 1000, 700);
  std::unique_ptr<TCalibMsgForm> question(new TCalibMsgForm(owner));
  // Set inside the hook, so the test fails if the modal loop never ran and the checks inside were
  // skipped.
  bool played = false;
  ScopedModalHook hook([&](TCustomForm& f) {
    played = true;
    EXPECT_EQ(f.Left + f.Width / 2, 100 + 1000 / 2);
    EXPECT_EQ(f.Top + f.Height / 2, 40 + 700 / 2);
    kvpaneltest::SavePicture(&f, "calib_save_question");
  });
  question->ShowModal();
  EXPECT_TRUE(played);
  EXPECT_EQ(question->BorderStyle, bsNone);
  EXPECT_EQ(question->FormStyle, fsStayOnTop);
  EXPECT_EQ(question->Position, poOwnerFormCenter);
  EXPECT_EQ(question->ClientWidth, 470);
  EXPECT_EQ(question->ClientHeight, 260);
  EXPECT_EQ(question->Color, clWhite);
  EXPECT_EQ(String(question->Caption), "MessageBox");
  EXPECT_EQ(String(question->Font->Name), "Tahoma");
  EXPECT_EQ(question->Label1->Alignment, taCenter);
}

// ---- Components of both dialogs ------------------------------------------------------------------

struct ControlCase {
  const char* form;
  const char* control;
  const char* caption;
  int left, top, width, height, textHeight;
};

// Each row gives form class, component name, caption, left, top, width, height and font pixel
// height; both suites below run over every row.
const ControlCase kControls[] = {
    {"TCalibMsgForm", "Label1", "Do you want to save calibration data?", 8, 16, 353, 25, 21},
    {"TCalibMsgForm", "YesBn", "&Yes", 8, 92, 210, 160, 107},
    {"TCalibMsgForm", "NoBn", "&No", 240, 92, 210, 160, 107},
    {"TNextButtonForm", "Label1", "Switch the other KVM.", 144, 24, 209, 25, 21},
    {"TNextButtonForm", "Button1", "Next", 16, 84, 433, 160, 107},
};

// form + 1 skips the class's leading T, so {"TCalibMsgForm", "YesBn"} becomes
// "CalibMsgForm_YesBn".
std::string ControlCaseName(const ::testing::TestParamInfo<ControlCase>& info) {
  return std::string(info.param.form + 1) + "_" + info.param.control;
}

class DialogControlTest : public CalibDialogsTest, public ::testing::WithParamInterface<ControlCase> {
 protected:
  // Drops the dialog before the base fixture's teardown runs, instead of afterwards in the
  // fixture's destructor.
  void TearDown() override {
    form_.reset();
    CalibDialogsTest::TearDown();
  }

  // The dialog of the case, owned by a shown window, and its control of the case.
  TControl* MakeControl() {
    TForm* owner = MakeOwner(0, 0, 800, 600);
    if (String(GetParam().form) == "TCalibMsgForm") {
      form_.reset(new TCalibMsgForm(owner));
    } else {
      form_.reset(new TNextButtonForm(owner));
    }
    // Null when no component has that name or it is no TControl; callers assert against that
    // first.
    return dynamic_cast<TControl*>(form_->FindComponent(GetParam().control));
  }

  std::unique_ptr<TForm> form_;
};

TEST_P(DialogControlTest, SitsWhereTheTableSaysInItsFont) {
  const ControlCase& c = GetParam();
  TControl* control = MakeControl();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetParent(), form_.get());
  EXPECT_EQ(String(control->Caption), c.caption);
  EXPECT_EQ(control->Left, c.left);
  EXPECT_EQ(control->Top, c.top);
  EXPECT_EQ(control->Width, c.width);
  EXPECT_EQ(control->Height, c.height);
  EXPECT_EQ(String(control->Font->Name), "Tahoma");
  EXPECT_EQ(control->Font->PixelHeight(), c.textHeight);
}

class DialogCaptionTest : public DialogControlTest {};

TEST_P(DialogCaptionTest, ShowsItsWholeCaption) {
  const ControlCase& c = GetParam();
  TControl* control = MakeControl();
  ASSERT_NE(control, nullptr);
  // The caption, without its accelerator mark, fits inside the control in the control's font.
  TBitmap measure;
  measure.Canvas->Font->Assign(control->Font);
  String shown = c.caption;
  // String indexing is 1-based and only a leading '&' is removed, so "&Yes" is measured as "Yes"
  // and "Next" unchanged.
  if (shown.Length() > 0 && shown[1] == '&') shown = shown.SubString(2, shown.Length() - 1);
  const TPoint extent = measure.Canvas->TextExtent(shown);
  EXPECT_LE(extent.x, c.width) << shown.c_str();
  EXPECT_LE(extent.y, c.height) << shown.c_str();

  // As drawn: the text lies inside the control and keeps clear of its ends (nothing cut off).
  form_->Show();
  const auto picture = kvvcl::test::GrabWindow(form_.get());
  // 470 is the client width both dialogs are expected to have, so the table's coordinates index
  // the grab directly.
  ASSERT_EQ(picture->Width, 470);
  const int right = c.left + c.width;
  const int bottom = c.top + c.height;
  EXPECT_TRUE(kvpaneltest::HasDarkPixel(picture.get(), c.left, c.top, right, bottom));
  // Only labels get the edge test: 3-pixel strips straddling each end, from right - 1 to right + 2
  // and from left - 2 to left + 1, must hold no dark pixel, so the text stops short of both ends.
  if (dynamic_cast<TLabel*>(control)) {
    EXPECT_FALSE(kvpaneltest::HasDarkPixel(picture.get(), right - 1, c.top, right + 2, bottom));
    EXPECT_FALSE(kvpaneltest::HasDarkPixel(picture.get(), c.left - 2, c.top, c.left + 1, bottom));
  }
  kvpaneltest::SavePicture(form_.get(), std::string("caption_") + (c.form + 1) + "_" + c.control);
}

// Two suites over the same table: one checks place and font, the other that the whole caption
// shows.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogControlTest,
    ::testing::ValuesIn(kControls), ControlCaseName);

INSTANTIATE_TEST_SUITE_P(Table, DialogCaptionTest, ::testing::ValuesIn(kControls), ControlCaseName);

// ---- Chained-calibration prompt ------------------------------------------------------------------

TEST_F(CalibDialogsTest, ChainedPromptCoversEveryMonitorUntilNext) {
  // A smaller monitor left of the primary one: the virtual screen starts at a negative x.
  kvpaneltest::WriteDisplayIni({{-1024, 0, 1024, 768, false}, {0, 0, 1280, 1024, true}});
  ASSERT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1024);
  TForm* settings = MakeOwner(100, 100, 600, 400);

  bool played = false;
  // The prompt's constructor below opens the button box modally, so every check runs inside this
  // hook.
  ScopedModalHook hook([&](TCustomForm& f) {
    played = true;
    auto* next = dynamic_cast<TNextButtonForm*>(&f);
    ASSERT_NE(next, nullptr);
    // The button box is owned by the cover, which is how the hook reaches it.
    auto* cover = dynamic_cast<TNextCalibForm*>(next->GetOwner());
    ASSERT_NE(cover, nullptr);
    EXPECT_TRUE(cover->Visible);
    EXPECT_EQ(cover->Left, -1024);
    EXPECT_EQ(cover->Top, 0);
    // The cover spans the virtual screen: 1024 + 1280 = 2304 wide from x = -1024, and 1024 high,
    // the taller monitor's height.
    EXPECT_EQ(cover->Width, 1024 + 1280);
    EXPECT_EQ(cover->Height, 1024);
    EXPECT_EQ(cover->Color, clWhite);
    EXPECT_EQ(cover->BorderStyle, bsNone);
    EXPECT_EQ(String(cover->Caption), "NextCalib");
    // The button box is centred on the cover, lettered as its table says.
    EXPECT_EQ(next->Left + next->Width / 2, -1024 + 2304 / 2);
    EXPECT_EQ(String(next->Caption), "Next Button");
    EXPECT_EQ(next->FormStyle, fsStayOnTop);
    EXPECT_EQ(next->ClientWidth, 470);
    EXPECT_EQ(next->ClientHeight, 260);
    kvpaneltest::SavePicture(next, "next_button");
    kvvcl::test::UserClick(next->Button1);
  });
  // There is no ShowModal here: constructing the prompt plays the whole exchange, which is why
  // played is checked straight after.
  std::unique_ptr<TNextCalibForm> cover(new TNextCalibForm(settings, nullptr));
  EXPECT_TRUE(played);
  // After Next the cover is hidden and still holds the null device it was given.
  EXPECT_FALSE(cover->Visible);
  EXPECT_EQ(cover->Device, nullptr);
}

}  // namespace
