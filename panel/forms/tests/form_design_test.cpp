// A form built from its design table: every row's component on its parent with its place, caption, font
// and visibility, in the table's order; a table that does not fit its form refused.
#include <gtest/gtest.h>

#include "FormDesign.h"
#include "panel_form_test.h"

namespace {

// Fields start null; each table row names one through Field<> so CreateDesigned can set it.
class TDesignedForm : public TForm {
 public:
  explicit TDesignedForm(TComponent* owner) : TForm(owner) { Name = "DesignedForm"; }
  TPageControl* Pages = nullptr;
  TTabSheet* FirstPage = nullptr;
  TLabel* Heading = nullptr;
  TButton* OkButton = nullptr;
  TImage* Picture = nullptr;
  TImageList* Icons = nullptr;
};

// Rows in creation order. A null parent means the form itself, and a TTabSheet's parent names its
// page control. After the class come parent, left, top, width and height, then an optional
// caption, font and visibility.
constexpr TComponentDesign kDesign[] = {
    {Field<&TDesignedForm::Pages>, "Pages", "TPageControl", nullptr, 8, 8, 300, 200},
    {Field<&TDesignedForm::FirstPage>, "FirstPage", "TTabSheet", "Pages", 0, 0, 0, 0, "First"},
    {Field<&TDesignedForm::Heading>, "Heading", "TLabel", "FirstPage", 10, 12, 120, 20, "Heading",
     {"Tahoma", -16, true, clNavy}},
    {Field<&TDesignedForm::Icons>, "Icons", "TImageList", nullptr, 0, 0, 0, 0},
    {Field<&TDesignedForm::Picture>, "Picture", "TImage", "FirstPage", 10, 40, 64, 48},
    {Field<&TDesignedForm::OkButton>, "OkButton", "TButton", nullptr, 220, 214, 75, 25, "OK", {}, false},
};

class FormDesignTest : public kvpaneltest::PanelFormTest {};

TEST_F(FormDesignTest, EveryRowBecomesItsComponentInTheTablesOrder) {
  auto* form = new TDesignedForm(Application);
  CreateDesigned(form, kDesign);

  const std::string dump = kvpaneltest::DumpComponents(form);
  // Exactly the six table components, in table order, which the loop checks by name.
  ASSERT_EQ(form->ComponentCount, 6) << dump;
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(form->Components[i]->Name.Get().c_str(), kDesign[i].name);
  EXPECT_EQ(form->Pages->Parent, form);
  EXPECT_EQ(form->FirstPage->PageControl.Get(), form->Pages);
  EXPECT_STREQ(form->FirstPage->Caption.Get().c_str(), "First");
  EXPECT_EQ(form->Heading->Parent, form->FirstPage);
  EXPECT_EQ(form->Heading->Left, 10);  // a label sizes itself to its caption
  EXPECT_EQ(form->Heading->Top, 12);
  // Right 220 + 75 = 295 and bottom 214 + 25 = 239.
  EXPECT_EQ(form->OkButton->BoundsRect.Get(), TRect(220, 214, 295, 239));
  EXPECT_STREQ(form->Heading->Caption.Get().c_str(), "Heading");
  EXPECT_STREQ(form->Heading->Font->Name.Get().c_str(), "Tahoma");
  EXPECT_EQ(form->Heading->Font->Height, -16);
  EXPECT_TRUE(form->Heading->Font->Style.Get().Contains(fsBold));
  EXPECT_EQ(form->Heading->Font->Color, clNavy);
  EXPECT_TRUE(form->Heading->Visible);
  // An image row gets a bitmap of the row's 64 by 48 size.
  EXPECT_EQ(form->Picture->Picture->Bitmap->Width, 64);
  EXPECT_EQ(form->Picture->Picture->Bitmap->Height, 48);
  EXPECT_NE(form->Icons, nullptr);
  EXPECT_FALSE(form->OkButton->Visible);
  // An empty font entry leaves the button on its parent's font.
  EXPECT_TRUE(form->OkButton->ParentFont);
}

TEST_F(FormDesignTest, ALabelThatKeepsItsSizeFitsItsTextOnlyWhenTheTextChanges) {
  auto* form = new TDesignedForm(Application);
  // The two trailing flags keep the label at its designed 200 by 30, giving bounds (10, 12) to
  // (210, 42).
  const TComponentDesign rows[] = {
      {Field<&TDesignedForm::Heading>, "Heading", "TLabel", nullptr, 10, 12, 200, 30, "Heading", {"Tahoma", -16},
       true, true},
  };
  CreateDesigned(form, rows);
  EXPECT_EQ(form->Heading->BoundsRect.Get(), TRect(10, 12, 210, 42));
  form->Heading->Caption = "A";
  // A new caption refits the label, and "A" needs fewer than 200 pixels.
  EXPECT_LT(form->Heading->Width, 200);
  delete form;
}

TEST_F(FormDesignTest, APageThatKeepsItsSizeHasItUntilItsPageControlLaysItOut) {
  auto* form = new TDesignedForm(Application);
  const TComponentDesign rows[] = {
      {Field<&TDesignedForm::Pages>, "Pages", "TPageControl", nullptr, 8, 8, 300, 200},
      {Field<&TDesignedForm::FirstPage>, "FirstPage", "TTabSheet", "Pages", 0, 0, 0, 0, "First", {}, true, true},
  };
  CreateDesigned(form, rows);
  // The page keeps its zero size until the shown page control lays it out.
  EXPECT_EQ(form->FirstPage->BoundsRect.Get(), TRect(0, 0, 0, 0));
  form->Show();
  EXPECT_GT(form->FirstPage->Width, 0);
  delete form;
}

TEST_F(FormDesignTest, ARowThatDoesNotFitTheFormIsRefused) {
  // Three bad rows, each of which must throw Exception: a parent no row defines, a class other
  // than the field's type, and a tab sheet outside a page control.
  const struct {
    const char* name;
    TComponentDesign row;
  } cases[] = {
      {"unknown parent", {Field<&TDesignedForm::Heading>, "Heading", "TLabel", "NoSuchPanel", 0, 0, 10, 10}},
      {"class other than the field's", {Field<&TDesignedForm::Heading>, "Heading", "TButton", nullptr, 0, 0, 10, 10}},
      {"page outside a page control", {Field<&TDesignedForm::FirstPage>, "FirstPage", "TTabSheet", nullptr, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* form = new TDesignedForm(Application);
    // A one-row span over the case's row.
    EXPECT_THROW(CreateDesigned(form, std::span(&c.row, 1)), Exception);
    delete form;
  }
}

}  // namespace
