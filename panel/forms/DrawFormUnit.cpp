// The drawing test: the sheet, its menu, the event column and the grid.
#include "DrawFormUnit.h"

#include "FormDesign.h"
#include "Lang.h"
#include "windows.h"

TDrawForm* DrawForm = nullptr;

namespace {

// Each text covers a longer one drawn at the same place before.
const char* const kDownText[] = {"Left down            ", "Right down           ", "Middle down          "};
// The up texts are two characters shorter than the down texts, and all texts of the column are
// padded with trailing blanks.
const char* const kUpText[] = {"Left up            ", "Right up           ", "Middle up          "};
const char* const kDoubleClickText = "Double Click      ";
// Appended to a position so that a short position wipes the tail of a longer one written on the
// same line before, as "(5,7)" over "(1234,567)".
const char* const kPositionPadding = "                  ";

// Radio items uncheck only the other items of their own GroupIndex, so the width and colour
// choices are kept apart.
constexpr int kPenWidthGroup = 1;
constexpr int kPenColorGroup = 2;

// Index into kDownText and kUpText: 1 for right, 2 for middle, and 0 for left or any other button.
int ButtonIndex(TMouseButton button) { return button == mbRight ? 1 : (button == mbMiddle ? 2 : 0); }

using F = TDrawForm;

// The paint box fills the sheet (its Align is set below); the menu's items are built in code.
constexpr TComponentDesign kDesign[] = {
    {Field<&F::PaintBox1>, "PaintBox1", "TPaintBox", nullptr, 0, 0, 0, 0},
    {Field<&F::Button1>, "Button1", "TButton", nullptr, 0, 0, 75, 25, "&Menu"},
    {Field<&F::PopupMenu1>, "PopupMenu1", "TPopupMenu", nullptr, 0, 0, 0, 0},
};

}  // namespace

TDrawForm::TDrawForm(TComponent* Owner) : TForm(Owner) {
  Name = "DrawForm";
  Caption = "DrawForm";
  Color = clWhite;
  // The form sees key presses before the focused control, so any key reaches FormKeyPress and
  // opens the menu.
  KeyPreview = true;

  // Creates PaintBox1, Button1 and PopupMenu1 into their fields; every line below uses them, so
  // this must come first.
  CreateDesigned(this, kDesign);
  PaintBox1->Align = alClient;
  PaintBox1->OnMouseDown = TMouseEvent(this, &TDrawForm::PaintBox1MouseDown);
  PaintBox1->OnMouseMove = TMouseMoveEvent(this, &TDrawForm::PaintBox1MouseMove);
  PaintBox1->OnMouseUp = TMouseEvent(this, &TDrawForm::PaintBox1MouseUp);
  PaintBox1->OnDblClick = TNotifyEvent(this, &TDrawForm::PaintBox1DblClick);
  PaintBox1->OnPaint = TNotifyEvent(this, &TDrawForm::PaintBox1Paint);

  Button1->Default = true;
  Button1->OnClick = TNotifyEvent(this, &TDrawForm::Button1Click);

  TMenuItem* root = PopupMenu1->Items;
  ShowGridMenuItem = AddItem(root, "ShowGridMenuItem", "&Show Grid", TNotifyEvent(this, &TDrawForm::ShowGridMenuItemClick));
  S1 = AddItem(root, "S1", "S&how Pen Location", TNotifyEvent(this, &TDrawForm::S1Click));
  ClearScreen1 = AddItem(root, "ClearScreen1", "&Clear Screen", TNotifyEvent(this, &TDrawForm::ClearScreen1Click));
  N2 = AddItem(root, "N2", "-");
  // The separator and the Pen Width and Pen Color submenus are not shown, so the pen keeps its
  // starting width and colour unless their handlers are called.
  N2->Visible = false;
  PenSize1 = AddItem(root, "PenSize1", "&Pen Width");
  PenSize1->Visible = false;
  N11 = AddRadioItem(PenSize1, "N11", "1", kPenWidthGroup, TNotifyEvent(this, &TDrawForm::N11Click));
  N21 = AddRadioItem(PenSize1, "N21", "2", kPenWidthGroup, TNotifyEvent(this, &TDrawForm::N21Click));
  N31 = AddRadioItem(PenSize1, "N31", "3", kPenWidthGroup, TNotifyEvent(this, &TDrawForm::N31Click));
  N41 = AddRadioItem(PenSize1, "N41", "4", kPenWidthGroup, TNotifyEvent(this, &TDrawForm::N41Click));
  N51 = AddRadioItem(PenSize1, "N51", "5", kPenWidthGroup, TNotifyEvent(this, &TDrawForm::N51Click));
  // N11Click sets width 2, which is penWidth's starting value, so the checked item matches the
  // pen.
  N11->Checked = true;
  PenColor1 = AddItem(root, "PenColor1", "Pe&n Color");
  PenColor1->Visible = false;
  Black1 = AddRadioItem(PenColor1, "Black1", "&Black", kPenColorGroup, TNotifyEvent(this, &TDrawForm::Black1Click));
  Blue1 = AddRadioItem(PenColor1, "Blue1", "B&lue", kPenColorGroup, TNotifyEvent(this, &TDrawForm::Blue1Click));
  Red1 = AddRadioItem(PenColor1, "Red1", "&Red", kPenColorGroup, TNotifyEvent(this, &TDrawForm::Red1Click));
  Green1 = AddRadioItem(PenColor1, "Green1", "&Green", kPenColorGroup, TNotifyEvent(this, &TDrawForm::Green1Click));
  Purple1 = AddRadioItem(PenColor1, "Purple1", "&Purple", kPenColorGroup, TNotifyEvent(this, &TDrawForm::Purple1Click));
  White1 = AddRadioItem(PenColor1, "White1", "&White", kPenColorGroup, TNotifyEvent(this, &TDrawForm::White1Click));
  // Matches penColor's starting value clBlack.
  Black1->Checked = true;
  N1 = AddItem(root, "N1", "-");
  Exit1 = AddItem(root, "Exit1", "&Exit", TNotifyEvent(this, &TDrawForm::Exit1Click));

  OnCreate = TNotifyEvent(this, &TDrawForm::FormCreate);
  OnShow = TNotifyEvent(this, &TDrawForm::FormShow);
  OnKeyPress = TKeyPressEvent(this, &TDrawForm::FormKeyPress);

  // Spacing of the event column: one pixel more than the text height of the canvas's current font.
  // It is measured once, so a later font change does not move the lines.
  lineHeight = PaintBox1->Canvas->TextHeight("ABCDE") + 1;
  PaintBox1->Canvas->Pen->Width = penWidth;
}

void TDrawForm::CreateParams(TCreateParams& Params) {
  TForm::CreateParams(Params);
  // Plain assignment drops every style bit the base class set, not only adds to them.
  Params.Style = WS_POPUP | WS_CLIPCHILDREN;
}

TMenuItem* TDrawForm::AddItem(TMenuItem* parent, const char* name, const char* caption, TNotifyEvent onClick) {
  // Owned by the form, which frees it; parent->Add only links it into the menu tree.
  auto* item = new TMenuItem(this);
  item->Name = name;
  item->Caption = caption;
  // An empty onClick, the default, leaves separators and submenu headers without a handler.
  item->OnClick = onClick;
  parent->Add(item);
  return item;
}

TMenuItem* TDrawForm::AddRadioItem(TMenuItem* parent, const char* name, const char* caption, int group,
                                   TNotifyEvent onClick) {
  TMenuItem* item = AddItem(parent, name, caption, onClick);
  item->RadioItem = true;
  // AutoCheck checks the item when it is clicked, and RadioItem with GroupIndex unchecks the other
  // items of that group.
  item->AutoCheck = true;
  item->GroupIndex = group;
  return item;
}

void TDrawForm::FormCreate(TObject*) { TranslateForm(this); }

void TDrawForm::FormShow(TObject*) { WindowState = wsMaximized; }

// Any key opens the menu 3 pixels in from the form's top-left corner; the key itself is left
// unchanged.
void TDrawForm::FormKeyPress(TObject*, char&) { PopupMenu1->Popup(GetLeft() + 3, GetTop() + 3); }

void TDrawForm::Button1Click(TObject*) { PopupMenu1->Popup(GetLeft() + 3, GetTop() + 3); }

void TDrawForm::Exit1Click(TObject*) { Close(); }

// Colour and width are set on each press, so a colour picked from the menu (which only sets
// penColor) applies from this stroke on. MoveTo then LineTo to the same point draws the starting
// dot.
void TDrawForm::PaintBox1MouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
  AddLogLine(kDownText[ButtonIndex(Button)]);
  drawing = true;
  TCanvas* canvas = PaintBox1->Canvas;
  canvas->Pen->Color = penColor;
  canvas->Pen->Width = penWidth;
  canvas->MoveTo(X, Y);
  canvas->LineTo(X, Y);
  lastX = X;
  lastY = Y;
}

void TDrawForm::PaintBox1MouseMove(TObject*, TShiftState, int X, int Y) {
  // The position is logged whenever the item is checked, with or without a button down.
  if (S1->Checked) AddLogLine(Format("(%d,%d)", X, Y) + kPositionPadding);
  if (!drawing) return;
  TCanvas* canvas = PaintBox1->Canvas;
  // Segments are one pixel thinner than the dot: with penWidth 2 they are 1 pixel wide. The width
  // goes back to penWidth after the segment.
  canvas->Pen->Width = penWidth - 1;
  canvas->MoveTo(lastX, lastY);
  canvas->LineTo(X, Y);
  lastX = X;
  lastY = Y;
  canvas->Pen->Width = penWidth;
}

void TDrawForm::PaintBox1MouseUp(TObject*, TMouseButton Button, TShiftState, int, int) {
  AddLogLine(kUpText[ButtonIndex(Button)]);
  drawing = false;
}

void TDrawForm::PaintBox1DblClick(TObject*) {
  AddLogLine(kDoubleClickText);
  drawing = false;
}

// A repaint draws only the grid. Strokes and log lines go straight onto the canvas and are not
// kept, so any repaint erases them.
void TDrawForm::PaintBox1Paint(TObject*) {
  if (ShowGridMenuItem->Checked) DrawGrid();
}

void TDrawForm::ShowGridMenuItemClick(TObject*) {
  // The item has no AutoCheck, so it is toggled here. Hiding the grid repaints the sheet, which
  // clears the strokes as well.
  ShowGridMenuItem->Checked = !ShowGridMenuItem->Checked;
  if (ShowGridMenuItem->Checked) {
    DrawGrid();
  } else {
    PaintBox1->Repaint();
  }
}

void TDrawForm::S1Click(TObject*) { S1->Checked = !S1->Checked; }

void TDrawForm::ClearScreen1Click(TObject*) {
  // Repaint erases strokes and log lines along with the grid.
  PaintBox1->Repaint();
  if (ShowGridMenuItem->Checked) DrawGrid();
}

void TDrawForm::SetPenWidth(int width) {
  penWidth = width;
  // Also sets the canvas pen at once, not only at the next button press.
  PaintBox1->Canvas->Pen->Width = penWidth;
}

void TDrawForm::AddLogLine(const String& text) {
  TCanvas* canvas = PaintBox1->Canvas;
  const TPoint pen = canvas->PenPos;
  // The column starts 100 pixels left of the form's right edge.
  canvas->TextOut(GetWidth() - 100, logLine * lineHeight, text);
  ++logLine;
  if (GetHeight() < (logLine + 1) * lineHeight) logLine = 0;
  canvas->PenPos = pen;
}

void TDrawForm::DrawGrid() {
  TCanvas* canvas = PaintBox1->Canvas;
  const int width = GetWidth();
  const int height = GetHeight();
  canvas->Pen->Color = clSilver;
  canvas->Pen->Width = 1;
  for (int i = 1; i <= 7; ++i) {
    // For i from 1 to 7, integer division gives the seven inner lines of the grid: a width of 1000
    // puts the vertical lines at 125, 250, …, 875.
    const int x = i * width / 8;
    canvas->MoveTo(x, 0);
    canvas->LineTo(x, height);
    const int y = i * height / 8;
    canvas->MoveTo(0, y);
    canvas->LineTo(width, y);
  }
  canvas->Pen->Color = penColor;
  canvas->Pen->Width = penWidth;
}
