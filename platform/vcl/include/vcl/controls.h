// Controls: TControl and TWinControl, the message record and message maps, mouse and key events.
//
// Every control is drawn by a widget of the toolkit, which the layer keeps out of sight. A windowed
// control (TWinControl) has a window handle in the Win32 window table, so posted and sent messages
// reach its WndProc and message map on the GUI thread.
#pragma once

#include <memory>
#include <vector>

#include "vcl/classes.h"
#include "vcl/graphics.h"
#include "windows.h"

namespace kvvcl::detail {
struct ControlWidget;
class ControlGlue;
}  // namespace kvvcl::detail

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
  WORD WParamLo() const { return LOWORD(WParam); }
  WORD WParamHi() const { return HIWORD(WParam); }
  WORD LParamLo() const { return LOWORD(static_cast<std::uintptr_t>(LParam)); }
  WORD LParamHi() const { return HIWORD(static_cast<std::uintptr_t>(LParam)); }
};
using PMessage = TMessage*;

// A message map, as VCL forms write it:
//   BEGIN_MESSAGE_MAP
//     VCL_MESSAGE_HANDLER(WM_DEVICECHANGE, TMessage, WMDeviceChange)
//   END_MESSAGE_MAP(TForm)
#define BEGIN_MESSAGE_MAP                                   \
  void Dispatch(void* Message) override {                   \
    switch (static_cast<TMessage*>(Message)->Msg) {
#define VCL_MESSAGE_HANDLER(msg, type, meth) \
  case msg:                                  \
    meth(*static_cast<type*>(Message));      \
    break;
#define MESSAGE_HANDLER VCL_MESSAGE_HANDLER
#define END_MESSAGE_MAP(base) \
  default:                    \
    base::Dispatch(Message);  \
    break;                    \
    }                         \
    }

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateEnum { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = kvvcl::Set<TShiftStateEnum>;
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;

using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeAll = -22;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crNo = -18;

using TMouseEvent = kvvcl::Closure<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = kvvcl::Closure<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = kvvcl::Closure<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TKeyPressEvent = kvvcl::Closure<void(TObject* Sender, char& Key)>;

class TWinControl;

class TControl : public TComponent {
  VCL_DECLARE_CLASS(TControl, TComponent)
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* GetParent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);
  int GetLeft() const { return left_; }
  void SetLeft(const int& v) { SetBounds(v, top_, width_, height_); }
  int GetTop() const { return top_; }
  void SetTop(const int& v) { SetBounds(left_, v, width_, height_); }
  int GetWidth() const { return width_; }
  void SetWidth(const int& v) { SetBounds(left_, top_, v, height_); }
  int GetHeight() const { return height_; }
  void SetHeight(const int& v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  TRect GetBoundsRect() const { return TRect(left_, top_, left_ + width_, top_ + height_); }
  void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }
  virtual int GetClientWidth() const { return width_; }
  virtual void SetClientWidth(const int& v) { SetWidth(v); }
  virtual int GetClientHeight() const { return height_; }
  virtual void SetClientHeight(const int& v) { SetHeight(v); }
  TRect GetClientRect() const { return TRect(0, 0, GetClientWidth(), GetClientHeight()); }
  bool GetVisible() const { return visible_; }
  virtual void SetVisible(const bool& v);
  bool GetEnabled() const { return enabled_; }
  virtual void SetEnabled(const bool& v);
  // Caption and Text are the same text of the control.
  String GetText() const { return text_; }
  void SetText(const String& v);
  TColor GetColor() const { return color_; }
  void SetColor(const TColor& v);
  TCursor GetCursor() const { return cursor_; }
  void SetCursor(const TCursor& v);
  String GetHint() const { return hint_; }
  void SetHint(const String& v);
  bool GetShowHint() const { return showHint_; }
  void SetShowHint(const bool& v) { showHint_ = v; }
  TAlign GetAlign() const { return align_; }
  void SetAlign(const TAlign& v);
  // True while the control shows its parent's font: until its own Font is changed.
  bool GetParentFont() const { return parentFont_; }
  void SetParentFont(const bool& v);
  // True while the control and every parent up to its form are visible and the form is shown.
  virtual bool GetShowing() const;

  kvvcl::Property<TControl, TWinControl*, &TControl::GetParent, &TControl::SetParent> Parent{this};
  kvvcl::Property<TControl, int, &TControl::GetLeft, &TControl::SetLeft> Left{this};
  kvvcl::Property<TControl, int, &TControl::GetTop, &TControl::SetTop> Top{this};
  kvvcl::Property<TControl, int, &TControl::GetWidth, &TControl::SetWidth> Width{this};
  kvvcl::Property<TControl, int, &TControl::GetHeight, &TControl::SetHeight> Height{this};
  kvvcl::Property<TControl, int, &TControl::GetClientWidth, &TControl::SetClientWidth> ClientWidth{this};
  kvvcl::Property<TControl, int, &TControl::GetClientHeight, &TControl::SetClientHeight> ClientHeight{this};
  kvvcl::Property<TControl, TRect, &TControl::GetBoundsRect, &TControl::SetBoundsRect> BoundsRect{this};
  kvvcl::Property<TControl, TRect, &TControl::GetClientRect> ClientRect{this};
  kvvcl::Property<TControl, bool, &TControl::GetVisible, &TControl::SetVisible> Visible{this};
  kvvcl::Property<TControl, bool, &TControl::GetEnabled, &TControl::SetEnabled> Enabled{this};
  kvvcl::Property<TControl, String, &TControl::GetText, &TControl::SetText> Caption{this};
  kvvcl::Property<TControl, String, &TControl::GetText, &TControl::SetText> Text{this};
  kvvcl::Property<TControl, TColor, &TControl::GetColor, &TControl::SetColor> Color{this};
  kvvcl::Property<TControl, TCursor, &TControl::GetCursor, &TControl::SetCursor> Cursor{this};
  kvvcl::Property<TControl, String, &TControl::GetHint, &TControl::SetHint> Hint{this};
  kvvcl::Property<TControl, bool, &TControl::GetShowHint, &TControl::SetShowHint> ShowHint{this};
  kvvcl::Property<TControl, TAlign, &TControl::GetAlign, &TControl::SetAlign> Align{this};
  kvvcl::Property<TControl, bool, &TControl::GetShowing> Showing{this};
  kvvcl::Property<TControl, bool, &TControl::GetParentFont, &TControl::SetParentFont> ParentFont{this};

  TFont* const Font;

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TNotifyEvent OnResize;

  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Runs OnClick (a user's click on a check box or radio button changes its state first; tests make
  // such clicks with kvvcl::test::UserClick).
  virtual void Click();
  virtual void DblClick();
  void Invalidate();
  void Repaint();
  void Refresh() { Repaint(); }
  void Update();
  void BringToFront();
  void SendToBack();
  TPoint ClientToScreen(const TPoint& p) const;
  TPoint ScreenToClient(const TPoint& p) const;

  // Messages: Perform runs WndProc at once; WndProc hands the message to Dispatch (the message map);
  // what the map does not handle reaches DefaultHandler.
  LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual void WndProc(TMessage& Message);
  virtual void Dispatch(void* Message);
  virtual void DefaultHandler(void* Message);

  // For the layer.
  kvvcl::detail::ControlWidget& Widget() const { return *widget_; }
  virtual void ParentShowingChanged();
  virtual void DoMouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void DoMouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void DoMouseMove(TShiftState shift, int x, int y);
  virtual void DoResize();
  virtual void TextChanged() {}
  // The font changed (set on the control, or taken from its parent while ParentFont holds).
  virtual void FontChanged();
  void AlignToParent();

 protected:
  // Sets the visibility a control starts with, without effects.
  void InitVisible(bool v) { visible_ = v; }
  // Derived constructors attach their widget; the control owns it from then on.
  void AttachWidget(void* qwidget, bool handlesMouse);
  void Fire(const TNotifyEvent& event) {
    if (event && !Destroying()) event(this);
  }
  void ApplyGeometry();
  String text_;

 private:
  std::unique_ptr<kvvcl::detail::ControlWidget> widget_;
  kvvcl::detail::ControlGlue* glue_ = nullptr;
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  TColor color_ = clBtnFace;
  TCursor cursor_ = crDefault;
  String hint_;
  bool showHint_ = false;
  TAlign align_ = alNone;
  bool mouseDown_ = false;
  bool parentFont_ = true;
  bool inheritingFont_ = false;
  void InheritFont();
};

class TWinControl : public TControl {
  VCL_DECLARE_CLASS(TWinControl, TControl)
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  HWND GetHandle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  int GetControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* GetControl(int index) const;
  bool GetTabStop() const { return tabStop_; }
  void SetTabStop(const bool& v) { tabStop_ = v; }
  int GetTabOrder() const { return tabOrder_; }
  void SetTabOrder(const int& v) { tabOrder_ = v; }

  kvvcl::Property<TWinControl, HWND, &TWinControl::GetHandle> Handle{this};
  kvvcl::Property<TWinControl, int, &TWinControl::GetControlCount> ControlCount{this};
  kvvcl::IndexedProperty<TWinControl, TControl*, int, &TWinControl::GetControl> Controls{this};
  kvvcl::Property<TWinControl, bool, &TWinControl::GetTabStop, &TWinControl::SetTabStop> TabStop{this};
  kvvcl::Property<TWinControl, int, &TWinControl::GetTabOrder, &TWinControl::SetTabOrder> TabOrder{this};

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

  virtual void SetFocus();
  bool Focused() const;
  bool CanFocus() const;

  // For the layer.
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  // The widget that holds the children.
  virtual kvvcl::detail::ControlWidget& Container() const { return Widget(); }
  void ParentShowingChanged() override;
  void DoResize() override;
  virtual void DoEnter() { Fire(OnEnter); }
  virtual void DoExit() { Fire(OnExit); }
  virtual void DoKeyDown(WORD& key, TShiftState shift);
  virtual void DoKeyUp(WORD& key, TShiftState shift);
  virtual void DoKeyPress(char& key);
  // The class name and title the window table shows for this control.
  virtual String WindowTitle() const { return GetText(); }
  void TextChanged() override;

 protected:
  void DestroyHandle();
  // Makes the control's window in the window table (GetHandle calls it once); a child window by default.
  virtual HWND CreateWindowHandle();

 private:
  std::vector<TControl*> controls_;
  HWND handle_ = nullptr;
  bool tabStop_ = true;
  int tabOrder_ = 0;
};

// Controls without a window of their own in the platform (labels, images, paint boxes, shapes).
class TGraphicControl : public TControl {
  VCL_DECLARE_CLASS(TGraphicControl, TControl)
 public:
  using TControl::TControl;
};

class TCustomControl : public TWinControl {
  VCL_DECLARE_CLASS(TCustomControl, TWinControl)
 public:
  using TWinControl::TWinControl;
};
