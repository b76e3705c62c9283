// Forms: creation and destruction events, showing, the modal loop, closing, painting and keys.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cstdio>

#include "qt_internal.h"
#include "vcl/forms.h"
#include "vcl_internal.h"
#include "window_table.h"
#include "windisplay.h"

namespace kvvcl::detail {
namespace {

class FormWidget : public CanvasWidget {
 public:
  // The widget paints from the form's canvas, uses the form's colour as background and runs the
  // form's DoPaint. Strong focus lets it take the keyboard by both tab and click.
  FormWidget(TCustomForm* form)
      : CanvasWidget(
            form->GetCanvas(), [form] { return form->GetColor(); }, [form] { form->DoPaint(); }),
        form_(form) {
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  // The toolkit's close is refused, so the window stays open; Close then decides through
  // OnCloseQuery and OnClose whether to hide, minimise or release the form.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    Guarded(form_, [&] { form_->UserClose(); });
  }

 private:
  TCustomForm* form_;
};

// What SetWindowPos and ShowWindow do to a form, on the GUI thread.
class FormHost : public kvwin32::WindowHost {
 public:
  explicit FormHost(TCustomForm* form) : form_(form) {}

  // The flags pick which arguments apply. For example, SWP_NOMOVE with cx = 300 keeps left and top
  // but takes the new width. The bounds are set before any show, so the form appears in its new
  // place. Unless SWP_NOZORDER is given, HWND_TOPMOST and HWND_NOTOPMOST set the topmost flag, and
  // any insertAfter but HWND_BOTTOM raises the form.
  void SetPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) override {
    Guarded(form_, [&] {
      const int left = (flags & SWP_NOMOVE) ? form_->GetLeft() : x;
      const int top = (flags & SWP_NOMOVE) ? form_->GetTop() : y;
      const int width = (flags & SWP_NOSIZE) ? form_->GetWidth() : cx;
      const int height = (flags & SWP_NOSIZE) ? form_->GetHeight() : cy;
      if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST) form_->SetTopMost(true);
        if (insertAfter == HWND_NOTOPMOST) form_->SetTopMost(false);
      }
      form_->SetBounds(left, top, width, height);
      if (flags & SWP_SHOWWINDOW) form_->SetVisible(true);
      if (flags & SWP_HIDEWINDOW) form_->SetVisible(false);
      if (!(flags & SWP_NOZORDER) && insertAfter != HWND_BOTTOM) form_->BringToFront();
    });
  }

  // Returns whether the form was visible before the call, read outside the guard. SW_HIDE hides
  // and returns early. Every other command, including unknown ones, first sets the window state
  // its case maps to and then shows the form.
  bool Show(int nCmdShow) override {
    const bool was = form_->GetVisible();
    Guarded(form_, [&] {
      switch (nCmdShow) {
        case SW_HIDE: form_->SetVisible(false); return;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE: form_->SetWindowState(wsMinimized); break;
        case SW_SHOWMAXIMIZED: form_->SetWindowState(wsMaximized); break;
        case SW_SHOWNORMAL:
        case SW_RESTORE: form_->SetWindowState(wsNormal); break;
        default: break;
      }
      form_->SetVisible(true);
    });
    return was;
  }

 private:
  TCustomForm* form_;
};

}  // namespace
}  // namespace kvvcl::detail

// The form starts hidden in clBtnFace. Because WA_DeleteOnClose is off, the toolkit never deletes
// the widget this form owns. SetBounds also sizes the canvas to 320 by 240. The form stays in the
// application's pending list until AfterConstruction runs OnCreate.
TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner), canvas_(new TCanvas) {
  InitVisible(false);
  SetColor(clBtnFace);
  AttachWidget(new kvvcl::detail::FormWidget(this), true);
  Widget().widget->setAttribute(Qt::WA_DeleteOnClose, false);
  canvas_->OnChange = [this](TObject*) {
    if (auto* w = dynamic_cast<kvvcl::detail::CanvasWidget*>(Widget().widget.data())) w->ShowDrawing();
  };
  SetBounds(0, 0, 320, 240);
  canvas_->Font->Assign(Font);
  Screen->AddForm(this);
  Application->AddPendingCreate(this);
}

// Teardown runs in a fixed order. The window is hidden and unregistered first, then the handle is
// destroyed. Children are deleted from last to first, each after its BeforeDestruction, and then
// the owned components go. The widget is deleted with signals blocked, and the canvas goes last.
TCustomForm::~TCustomForm() {
  if (QWidget* w = Widget().widget) w->hide();
  Screen->RemoveForm(this);
  Application->FormDestroyed(this);
  DestroyHandle();
  // The children go before the canvas they may still draw on.
  while (GetControlCount() > 0) {
    TControl* child = GetControl(GetControlCount() - 1);
    RemoveControl(child);
    child->BeforeDestruction();
    delete child;
  }
  DestroyComponents();
  if (QWidget* w = Widget().widget) {
    w->blockSignals(true);
    delete w;
  }
  delete canvas_;
}

// Runs at most once. SetVisible(true) and ShowModal also call it, so OnCreate always comes before
// the first OnShow. An exception from OnCreate goes to the application's handler and is not
// rethrown.
void TCustomForm::AfterConstruction() {
  if (created_) return;
  created_ = true;
  Application->RemovePendingCreate(this);
  try {
    Fire(OnCreate);
  } catch (...) {
    Application->HandleException(this);
  }
}

// OnDestroy fires at most once, and not while Destroying() reports true; its exceptions go to the
// application's handler.
void TCustomForm::BeforeDestruction() {
  if (!destroyFired_ && !Destroying()) {
    destroyFired_ = true;
    try {
      Fire(OnDestroy);
    } catch (...) {
      Application->HandleException(this);
    }
  }
  TWinControl::BeforeDestruction();
}

void TCustomForm::SetBorderStyle(const TFormBorderStyle& v) {
  borderStyle_ = v;
  // Before the first show the flags are not applied yet; the first SetVisible(true) applies
  // whatever was set.
  if (paramsApplied_) ApplyWindowFlags();
}

void TCustomForm::SetBorderIcons(const TBorderIcons& v) {
  borderIcons_ = v;
  if (paramsApplied_) ApplyWindowFlags();
}

void TCustomForm::SetFormStyle(const TFormStyle& v) {
  formStyle_ = v;
  if (paramsApplied_) ApplyWindowFlags();
}

// While the form is visible, the state is read from the widget. maximized_ counts as maximised
// because ShowMaximizedOnMonitor sets the bounds itself rather than using the toolkit's maximised
// state. A hidden form reports the last state asked for.
TWindowState TCustomForm::GetWindowState() const {
  QWidget* w = Widget().widget;
  if (w && w->isVisible()) {
    if (w->isMinimized()) return wsMinimized;
    if (maximized_ || w->isMaximized()) return wsMaximized;
    return wsNormal;
  }
  return windowState_;
}

// The state is always stored but only applied to a visible form; a hidden form applies it when
// SetVisible shows it.
void TCustomForm::SetWindowState(const TWindowState& v) {
  windowState_ = v;
  QWidget* w = Widget().widget;
  if (!w || !w->isVisible()) return;
  if (v == wsMaximized) {
    ShowMaximizedOnMonitor();
  } else if (v == wsMinimized) {
    w->showMinimized();
  } else {
    w->showNormal();
    RestoreNormalBounds();
  }
}

// normalBounds_ is saved only when the form is not already maximised, so maximising twice keeps
// the true normal place. For example, normal bounds 100,100 to 500,400 pick the monitor nearest
// 300,250.
void TCustomForm::ShowMaximizedOnMonitor() {
  QWidget* w = Widget().widget;
  if (!w) return;
  if (!maximized_) normalBounds_ = TRect(GetLeft(), GetTop(), GetLeft() + GetWidth(), GetTop() + GetHeight());
  maximized_ = true;
  // The monitor the form is on: the one nearest to the centre of its normal place. The form takes its
  // rectangle itself rather than through the toolkit's maximised state, whose size comes later and
  // from the toolkit's screens.
  const POINT centre{(normalBounds_.Left + normalBounds_.Right) / 2, (normalBounds_.Top + normalBounds_.Bottom) / 2};
  MONITORINFO info;
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &info)) return;
  // The toolkit's own minimised or maximised state is left first, so it does not fight the bounds
  // set next.
  if (w->isMinimized() || w->isMaximized()) w->showNormal();
  const RECT& r = info.rcMonitor;
  SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Does nothing unless the form was maximised by ShowMaximizedOnMonitor; the saved normal bounds
// come back as left, top, width and height.
void TCustomForm::RestoreNormalBounds() {
  if (!maximized_) return;
  maximized_ = false;
  SetBounds(normalBounds_.Left, normalBounds_.Top, normalBounds_.Right - normalBounds_.Left,
            normalBounds_.Bottom - normalBounds_.Top);
}

void TCustomForm::SetActiveControl(TWinControl* const& v) {
  activeControl_ = v;
  // A hidden form gets focus later, when SetVisible shows it and focuses activeControl_.
  if (v && GetShowing()) v->SetFocus();
}

// A form's client size is its whole size; the frame is not subtracted.
int TCustomForm::GetClientWidth() const { return GetWidth(); }
void TCustomForm::SetClientWidth(const int& v) { SetWidth(v); }
int TCustomForm::GetClientHeight() const { return GetHeight(); }
void TCustomForm::SetClientHeight(const int& v) { SetHeight(v); }

void TCustomForm::SetBounds(int left, int top, int width, int height) {
  TWinControl::SetBounds(left, top, width, height);
  // The canvas follows each resize, with new area filled in the form's colour.
  canvas_->SetSize(GetWidth(), GetHeight(), GetColor());
}

bool TCustomForm::GetShowing() const { return GetVisible(); }

// The border style maps to window styles. For example, bsDialog gives WS_POPUP | WS_CAPTION |
// WS_DLGFRAME, and the default sizeable case gives WS_THICKFRAME. The border icons are added only
// when the form has a border.
void TCustomForm::CreateParams(TCreateParams& Params) {
  Params.Caption = GetText();
  Params.Style = WS_CLIPCHILDREN;
  switch (borderStyle_) {
    case bsNone: Params.Style |= WS_POPUP; break;
    case bsSingle:
    case bsToolWindow: Params.Style |= WS_CAPTION | WS_BORDER; break;
    case bsDialog: Params.Style |= WS_POPUP | WS_CAPTION | WS_DLGFRAME; break;
    default: Params.Style |= WS_CAPTION | WS_THICKFRAME; break;
  }
  if (borderStyle_ != bsNone) {
    if (borderIcons_.Contains(biSystemMenu)) Params.Style |= WS_SYSMENU;
    if (borderIcons_.Contains(biMinimize)) Params.Style |= WS_MINIMIZEBOX;
    if (borderIcons_.Contains(biMaximize)) Params.Style |= WS_MAXIMIZEBOX;
  }
  Params.ExStyle = formStyle_ == fsStayOnTop ? WS_EX_TOPMOST : 0;
  Params.X = GetLeft();
  Params.Y = GetTop();
  Params.Width = GetWidth();
  Params.Height = GetHeight();
}

// The first call fills params_ from CreateParams; later calls recompute them. The styles then
// become toolkit flags: no caption means frameless. A caption without a thick frame fixes the size
// at the current bounds, so bsSingle, for example, cannot be resized.
void TCustomForm::ApplyWindowFlags() {
  QWidget* w = Widget().widget;
  if (!w) return;
  if (!paramsApplied_) {
    CreateParams(params_);
    paramsApplied_ = true;
  } else {
    const DWORD style = params_.Style;
    CreateParams(params_);
    // A form that replaced the style keeps its own choice of frame.
    if ((style & WS_POPUP) && !(style & WS_CAPTION)) params_.Style = style;
  }
  Qt::WindowFlags flags = Qt::Window;
  const DWORD style = params_.Style;
  if (!(style & WS_CAPTION)) {
    flags |= Qt::FramelessWindowHint;
  } else {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
  }
  if ((params_.ExStyle & WS_EX_TOPMOST) || formStyle_ == fsStayOnTop || topMost_) flags |= Qt::WindowStaysOnTopHint;
  // Changing the flags of a visible toolkit window hides it, so its visibility is noted first and
  // restored afterwards.
  const bool visible = w->isVisible();
  w->setWindowFlags(flags);
  if ((style & WS_CAPTION) && !(style & WS_THICKFRAME)) {
    w->setFixedSize(GetWidth(), GetHeight());
  } else {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (visible) w->show();
}

// Placement happens once, on the first show. For example, a 320 by 240 form centred on a 1920 by
// 1080 screen goes to 800,420. Main-form and owner centring fall back to the screen when there is
// no main form or the owner is not a form.
void TCustomForm::PlaceOnShow() {
  if (placed_) return;
  placed_ = true;
  if (position_ == poScreenCenter || position_ == poDesktopCenter ||
      (position_ == poMainFormCenter && !Application->GetMainForm()) ||
      (position_ == poOwnerFormCenter && !dynamic_cast<TCustomForm*>(GetOwner()))) {
    SetBounds(Screen->GetWidth() / 2 - GetWidth() / 2, Screen->GetHeight() / 2 - GetHeight() / 2, GetWidth(), GetHeight());
  } else if (position_ == poMainFormCenter || position_ == poOwnerFormCenter) {
    TCustomForm* center = position_ == poMainFormCenter ? Application->GetMainForm() : dynamic_cast<TCustomForm*>(GetOwner());
    SetBounds(center->GetLeft() + center->GetWidth() / 2 - GetWidth() / 2,
              center->GetTop() + center->GetHeight() / 2 - GetHeight() / 2, GetWidth(), GetHeight());
  }
}

// A show runs AfterConstruction, makes the handle, applies the flags, places the form and fires
// OnShow, and only then marks the form visible and shows the widget. Showing a form that is
// already visible only raises it. A hide fires OnHide after the widget is hidden.
void TCustomForm::SetVisible(const bool& v) {
  if (v) AfterConstruction();
  QWidget* w = Widget().widget;
  // As in the VCL, the form is visible to its OnShow handler: showing it again there (Show, a
  // SetWindowPos that shows) does not run OnShow once more.
  if (v && showFiring_) return;
  if (v == GetVisible()) {
    if (v && w) w->raise();
    return;
  }
  if (v) {
    GetHandle();
    ApplyWindowFlags();
    PlaceOnShow();
    showFiring_ = true;
    try {
      Fire(OnShow);
    } catch (...) {
      // The flag is reset before rethrowing, so a failed OnShow does not block later shows.
      showFiring_ = false;
      throw;
    }
    showFiring_ = false;
  }
  TWinControl::SetVisible(v);
  if (!w) return;
  if (v) {
    if (windowState_ == wsMaximized) {
      ShowMaximizedOnMonitor();
      w->show();
    } else if (windowState_ == wsMinimized) {
      w->showMinimized();
    } else {
      w->show();
    }
    w->raise();
    if (activeControl_) activeControl_->SetFocus();
  } else {
    w->hide();
    Fire(OnHide);
  }
}

// Showing also raises and activates the window, even when the form was already visible.
void TCustomForm::Show() {
  SetVisible(true);
  BringToFront();
}

void TCustomForm::BringToFront() {
  if (QWidget* w = Widget().widget) {
    w->raise();
    w->activateWindow();
  }
}

// The answer is true when there is no OnCloseQuery handler or the form is being destroyed.
bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery && !Destroying()) OnCloseQuery(this, canClose);
  return canClose;
}

// A modal form only sets mrCancel here; the loop in ShowModal then runs the close queries. The
// main form hides and ends the application for any action but caNone. caFree, like any other
// action not listed, queues a Release.
void TCustomForm::Close() {
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (OnClose && !Destroying()) OnClose(this, action);
  if (action == caNone) return;
  if (Application->GetMainForm() == this) {
    Hide();
    Application->Terminate();
  } else if (action == caHide) {
    Hide();
  } else if (action == caMinimize) {
    SetWindowState(wsMinimized);
  } else {
    Release();
  }
}

void TCustomForm::UserClose() { Close(); }

void TCustomForm::Release() { Application->QueueRelease(this); }

// Throws if the form is visible or already modal. The cursor is reset to crDefault for the modal
// run, and finish restores it on both normal and exceptional exit. Without a hook or auto-close,
// the loop handles one message per pass until a result is set or the application terminates.
TModalResult TCustomForm::ShowModal() {
  if (GetVisible() || modal_) throw EInvalidOperation("Cannot make a visible window modal");
  AfterConstruction();
  const TCursor savedCursor = Screen->GetCursor();
  Screen->SetCursor(crDefault);
  modalResult_ = mrNone;
  modal_ = true;
  if (QWidget* w = Widget().widget) w->setWindowModality(Qt::ApplicationModal);
  auto finish = [&] {
    modal_ = false;
    if (QWidget* w = Widget().widget) {
      w->hide();
      w->setWindowModality(Qt::NonModal);
    }
    TWinControl::SetVisible(false);
    Fire(OnHide);
    Screen->SetCursor(savedCursor);
  };
  try {
    Show();
    // A test's hook plays the user; a form it leaves open, or one a test lets close by itself, is
    // closed once the waiting messages are handled. Otherwise the loop waits, on a desktop as on the
    // offscreen platform, until something ends it.
    const auto hook = kvvcl::detail::CurrentModalHook();
    // In scripted mode, each pass handles the waiting messages once. If no result is set after
    // that, the form is closed with mrCancel.
    const bool scripted = hook || kvvcl::detail::ModalAutoClose();
    if (hook) hook(*this);
    for (;;) {
      if (modalResult_ != mrNone) {
        // Closing a modal form asks OnCloseQuery and OnClose; caNone keeps it open.
        TCloseAction action = caNone;
        if (CloseQuery()) {
          action = caHide;
          if (OnClose && !Destroying()) OnClose(this, action);
        }
        if (action == caNone) {
          modalResult_ = mrNone;
        } else {
          // A form closed with caFree is queued for release, and its result is still returned.
          if (action == caFree) Release();
          break;
        }
      }
      // Termination of the application ends the modal run with mrCancel, without asking the close
      // handlers.
      if (Application->GetTerminated()) {
        modalResult_ = mrCancel;
        break;
      }
      if (scripted) {
        Application->ProcessMessages();
        if (modalResult_ == mrNone && !Application->GetTerminated()) {
          std::fprintf(stderr, "[vcl] modal form %s left open by the test; closed with mrCancel\n",
                       ClassName().c_str());
          modalResult_ = mrCancel;
        }
        continue;
      }
      Application->HandleMessage();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return modalResult_;
}

// WM_CLOSE goes through Close with its handlers, and pointer messages go to RoutePointerMessage.
// Anything those do not take goes to the base handler.
void TCustomForm::DefaultHandler(void* Message) {
  auto* m = static_cast<TMessage*>(Message);
  if (m->Msg == WM_CLOSE) {
    Close();
    return;
  }
  if (m->Msg == WM_QUERYENDSESSION) {
    // The session may end when the form would close.
    m->Result = CloseQuery() ? 1 : 0;
    return;
  }
  if (kvvcl::detail::RoutePointerMessage(this, m->Msg, m->WParam, m->LParam)) return;
  TWinControl::DefaultHandler(Message);
}

void TCustomForm::DoKeyDown(WORD& key, TShiftState shift) { TWinControl::DoKeyDown(key, shift); }

void TCustomForm::DoKeyPress(char& key) { TWinControl::DoKeyPress(key); }

void TCustomForm::DoPaint() { Fire(OnPaint); }

void TCustomForm::DoResize() { TWinControl::DoResize(); }

// The canvas font follows the form's font.
void TCustomForm::FontChanged() {
  TWinControl::FontChanged();
  canvas_->Font->Assign(Font);
}

void TCustomForm::TextChanged() {
  if (QWidget* w = Widget().widget) w->setWindowTitle(kvvcl::detail::ToQ(GetText()));
  TWinControl::TextChanged();
}

// Nothing happens when the value is unchanged. Before the first show, the new value is only
// stored; ApplyWindowFlags takes it into account then.
void TCustomForm::SetTopMost(bool topMost) {
  if (topMost == topMost_) return;
  topMost_ = topMost;
  if (paramsApplied_) ApplyWindowFlags();
}

// Registers a top-level window with the Win32 layer. Its window procedure forwards to Perform, and
// FormHost makes SetWindowPos and ShowWindow on the handle act on this form. CS_DBLCLKS asks for
// double-click messages.
HWND TCustomForm::CreateWindowHandle() {
  kvwin32::WindowSpec request;
  request.className = ClassName().str();
  request.title = WindowTitle().str();
  request.proc = [this](HWND, UINT m, WPARAM w, LPARAM l) { return Perform(m, w, l); };
  request.classStyle = CS_DBLCLKS;
  request.topLevel = true;
  request.host = std::make_shared<kvvcl::detail::FormHost>(this);
  const HWND hwnd = kvwin32::CreateLocalWindow(std::move(request));
  kvvcl::detail::MarkTopLevel(Widget().widget, hwnd);
  kvvcl::detail::WatchFormPlacement(this, hwnd);
  return hwnd;
}
