// DrawFormUnit: the drawing test. A full-screen white sheet on which strokes follow the pointer while
// a button is held; a column at the right edge logs the button events (and, on request, the pointer
// position), and an 8 x 8 grid can be shown. It talks to no device.
#pragma once

#include "vcl.h"

class TDrawForm : public TForm {
  VCL_DECLARE_CLASS(TDrawForm, TForm)
 public:
  explicit TDrawForm(TComponent* Owner);

  // The window is a popup without frame that clips its children.
  void CreateParams(TCreateParams& Params) override;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormKeyPress(TObject* Sender, char& Key);
  void Button1Click(TObject* Sender);
  void Exit1Click(TObject* Sender);
  void PaintBox1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void PaintBox1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void PaintBox1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void PaintBox1DblClick(TObject* Sender);
  void PaintBox1Paint(TObject* Sender);
  void ShowGridMenuItemClick(TObject* Sender);
  void S1Click(TObject* Sender);
  void ClearScreen1Click(TObject* Sender);
  void N11Click(TObject* Sender) { SetPenWidth(2); }
  void N21Click(TObject* Sender) { SetPenWidth(3); }
  void N31Click(TObject* Sender) { SetPenWidth(4); }
  void N41Click(TObject* Sender) { SetPenWidth(5); }
  void N51Click(TObject* Sender) { SetPenWidth(6); }
  void Black1Click(TObject* Sender) { penColor = clBlack; }
  void Blue1Click(TObject* Sender) { penColor = clBlue; }
  void Red1Click(TObject* Sender) { penColor = clRed; }
  void Green1Click(TObject* Sender) { penColor = clGreen; }
  void Purple1Click(TObject* Sender) { penColor = clPurple; }
  void White1Click(TObject* Sender) { penColor = clWhite; }

  // Writes text at the next line of the event column; after the last line that fits the column starts
  // again at the top. The pen position is kept, so a stroke in progress goes on where it was.
  void AddLogLine(const String& text);
  // Silver lines at every eighth of the width and height, then the drawing pen back.
  void DrawGrid();

  TPaintBox* PaintBox1 = nullptr;
  TButton* Button1 = nullptr;
  TPopupMenu* PopupMenu1 = nullptr;
  TMenuItem* ShowGridMenuItem;
  TMenuItem* S1;
  TMenuItem* ClearScreen1;
  TMenuItem* N2;
  TMenuItem* PenSize1;
  TMenuItem* N11;
  TMenuItem* N21;
  TMenuItem* N31;
  TMenuItem* N41;
  TMenuItem* N51;
  TMenuItem* PenColor1;
  TMenuItem* Black1;
  TMenuItem* Blue1;
  TMenuItem* Red1;
  TMenuItem* Green1;
  TMenuItem* Purple1;
  TMenuItem* White1;
  TMenuItem* N1;
  TMenuItem* Exit1;

  bool drawing = false;  // a button is down on the paint box
  int lastX = 0;         // end of the stroke so far
  int lastY = 0;
  int penWidth = 2;  // width of the dots; strokes are one pixel thinner
  TColor penColor = clBlack;
  int logLine = 0;     // the line of the event column the next entry takes
  int lineHeight = 0;  // height of one log line

 private:
  TMenuItem* AddItem(TMenuItem* parent, const char* name, const char* caption, TNotifyEvent onClick = {});
  TMenuItem* AddRadioItem(TMenuItem* parent, const char* name, const char* caption, int group, TNotifyEvent onClick);
  void SetPenWidth(int width);
};

// The drawing test of the program, created once at start-up.
extern TDrawForm* DrawForm;
