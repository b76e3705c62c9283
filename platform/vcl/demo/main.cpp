// vcldemo: a small form with a few controls in a real window.
//   vcldemo [--exit-after MS]   closes itself after MS milliseconds when given.
#include <cstring>

#include "vcl.h"

// The form builds and wires all its controls in this constructor: a page control with a settings
// sheet and a drawing sheet, OK and About buttons, and a half-second clock that updates a status
// line and can close the form.
class TDemoForm : public TForm {
 public:
  explicit TDemoForm(TComponent* Owner) : TForm(Owner) {
    Caption = "VCL layer demo";
    ClientWidth = 420;
    ClientHeight = 300;
    Position = poScreenCenter;
    BorderStyle = bsSingle;
    BorderIcons = TBorderIcons{biSystemMenu, biMinimize};

    // Each control is created with the form as owner and placed by its Parent; the tab sheets are
    // placed through PageControl instead.
    PageControl1 = new TPageControl(this);
    PageControl1->Parent = this;
    PageControl1->SetBounds(8, 8, 404, 248);
    SettingTabSheet = new TTabSheet(this);
    SettingTabSheet->PageControl = PageControl1;
    SettingTabSheet->Caption = "Setting";
    DrawTabSheet = new TTabSheet(this);
    DrawTabSheet->PageControl = PageControl1;
    DrawTabSheet->Caption = "Draw";

    BeepEnableCheckBox = new TCheckBox(this);
    BeepEnableCheckBox->Parent = SettingTabSheet;
    BeepEnableCheckBox->SetBounds(12, 12, 160, 20);
    BeepEnableCheckBox->Caption = "&Beep Sound";
    BeepRadioGroup = new TRadioGroup(this);
    BeepRadioGroup->Parent = SettingTabSheet;
    BeepRadioGroup->SetBounds(12, 40, 180, 90);
    BeepRadioGroup->Caption = "Beep Mode";
    BeepRadioGroup->Items->Add("Beep on pen d&own");
    BeepRadioGroup->Items->Add("Beep on pen &up");
    BeepRadioGroup->Items->Add("Beep on &both");
    BeepRadioGroup->ItemIndex = 0;
    cbSoundType = new TComboBox(this);
    cbSoundType->Parent = SettingTabSheet;
    cbSoundType->SetBounds(210, 12, 170, 24);
    cbSoundType->Style = csDropDownList;
    cbSoundType->Items->Add("Buzzer Beep");
    cbSoundType->Items->Add("Audio Beep");
    cbSoundType->ItemIndex = 0;
    BeepFreqTrackBar = new TTrackBar(this);
    BeepFreqTrackBar->Parent = SettingTabSheet;
    BeepFreqTrackBar->SetBounds(210, 50, 170, 40);
    // Max must be raised before Position: with the default range 0 to 10, a position of 12 would
    // be clamped to 10.
    BeepFreqTrackBar->Max = 100;
    BeepFreqTrackBar->Position = 12;
    beepFreqLabel = new TLabel(this);
    beepFreqLabel->Parent = SettingTabSheet;
    beepFreqLabel->SetBounds(210, 96, 100, 16);
    StatusLabel = new TLabel(this);
    StatusLabel->Parent = SettingTabSheet;
    StatusLabel->SetBounds(12, 150, 360, 16);

    PaintBox1 = new TPaintBox(this);
    PaintBox1->Parent = DrawTabSheet;
    PaintBox1->Align = alClient;

    btnOK = new TButton(this);
    btnOK->Parent = this;
    btnOK->SetBounds(337, 266, 75, 25);
    btnOK->Caption = "OK";
    btnAbout = new TButton(this);
    btnAbout->Parent = this;
    btnAbout->SetBounds(254, 266, 75, 25);
    btnAbout->Caption = "&About";
    Clock = new TTimer(this);
    Clock->Interval = 500;

    Color = clBtnFace;
    // Handlers are attached only after the starting values are set, so setting Position above did
    // not update the frequency label.
    BeepEnableCheckBox->OnClick = {this, &TDemoForm::BeepEnableCheckBoxClick};
    BeepFreqTrackBar->OnChange = {this, &TDemoForm::BeepFreqTrackBarChange};
    PaintBox1->OnPaint = {this, &TDemoForm::PaintBox1Paint};
    PaintBox1->OnMouseDown = {this, &TDemoForm::PaintBox1MouseDown};
    PaintBox1->OnMouseMove = {this, &TDemoForm::PaintBox1MouseMove};
    PaintBox1->OnMouseUp = {this, &TDemoForm::PaintBox1MouseUp};
    btnOK->OnClick = {this, &TDemoForm::btnOKClick};
    btnAbout->OnClick = {this, &TDemoForm::btnAboutClick};
    Clock->OnTimer = {this, &TDemoForm::ClockTimer};
    OnCreate = {this, &TDemoForm::FormCreate};
  }

  void FormCreate(TObject*) {
    BeepEnableCheckBox->Checked = true;
    // Called directly because no OnChange ran for the starting position; with Position 12 the
    // label reads 12 * 50 = 600 Hz.
    BeepFreqTrackBarChange(BeepFreqTrackBar);
  }
  void BeepEnableCheckBoxClick(TObject*) {
    // Unchecking the box disables both the mode choice and the sound type; checking it enables
    // them again.
    BeepRadioGroup->Enabled = BeepEnableCheckBox->Checked;
    cbSoundType->Enabled = BeepEnableCheckBox->Checked;
  }
  void BeepFreqTrackBarChange(TObject*) { beepFreqLabel->Caption = IntToStr(BeepFreqTrackBar->Position * 50) + " Hz"; }
  void PaintBox1Paint(TObject*) {
    TCanvas* c = PaintBox1->Canvas;
    c->Pen->Color = clSilver;
    for (int i = 1; i < 8; ++i) {
      c->MoveTo(i * PaintBox1->Width / 8, 0);
      c->LineTo(i * PaintBox1->Width / 8, PaintBox1->Height);
    }
    c->Brush->Color = clWhite;
    c->Font->Color = clTeal;
    c->TextOut(8, 8, "Draw with the mouse");
  }
  // Any button starts a stroke: it sets a red 2-pixel pen at the press point. Each move while
  // drawing adds a segment, and the release ends the stroke.
  void PaintBox1MouseDown(TObject*, TMouseButton, TShiftState, int X, int Y) {
    drawing = true;
    PaintBox1->Canvas->Pen->Color = clRed;
    PaintBox1->Canvas->Pen->Width = 2;
    PaintBox1->Canvas->MoveTo(X, Y);
  }
  void PaintBox1MouseMove(TObject*, TShiftState, int X, int Y) {
    if (drawing) PaintBox1->Canvas->LineTo(X, Y);
  }
  void PaintBox1MouseUp(TObject*, TMouseButton, TShiftState, int, int) { drawing = false; }
  void btnOKClick(TObject*) { Close(); }
  void btnAboutClick(TObject*) { Application->MessageBox("A form drawn by the VCL layer.", "About", MB_OK | MB_ICONINFORMATION); }
  // ticks counts 500 ms intervals, so 3 ticks show 1.5 s. Once exitAfterTicks is positive and
  // reached, the form closes.
  void ClockTimer(TObject*) {
    ++ticks;
    StatusLabel->Caption = Format("Running for %.1f s", ticks * 0.5);
    if (exitAfterTicks > 0 && ticks >= exitAfterTicks) Close();
  }

  // Set by main after the form exists; 0 means the clock never closes the form.
  int exitAfterTicks = 0;

 private:
  TPageControl* PageControl1;
  TTabSheet* SettingTabSheet;
  TTabSheet* DrawTabSheet;
  TCheckBox* BeepEnableCheckBox;
  TRadioGroup* BeepRadioGroup;
  TComboBox* cbSoundType;
  TTrackBar* BeepFreqTrackBar;
  TLabel* beepFreqLabel;
  TLabel* StatusLabel;
  TPaintBox* PaintBox1;
  TButton* btnOK;
  TButton* btnAbout;
  TTimer* Clock;
  bool drawing = false;
  int ticks = 0;
};

TDemoForm* DemoForm = nullptr;

// Under the sanitizers: the font and desktop-bus libraries keep a few allocations for the life of the
// process by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  int exitAfterMs = 0;
  // The loop stops one short of the end so a flag always has a value after it. A repeated flag
  // keeps the last value, and a non-number gives 0.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--exit-after") == 0) exitAfterMs = StrToIntDef(argv[i + 1], 0);
  }
  try {
    Application->Initialize();
    Application->Title = "vcldemo";
    Application->CreateForm(DemoForm);
    // Integer division rounds down: 1200 ms gives 2 ticks (closing at 1.0 s), and anything under
    // 500 gives 0, which never closes.
    DemoForm->exitAfterTicks = exitAfterMs / 500;
    Application->Run();
  } catch (...) {
    Application->HandleException(Application);
  }
  return 0;
}
