// TControl and TWinControl: geometry, visibility, texts, mouse, keys, focus and messages, over the
// toolkit's widgets.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <utility>

#include "drawing_flush.h"
#include "qt_internal.h"
#include "vcl/controls.h"
#include "window_table.h"
#include "vcl/forms.h"

namespace kvvcl::detail {

// Watches a control's widget for what the control reports: mouse input, resizes, focus, keys.
class ControlGlue : public QObject {
 public:
  // The control must outlive this filter; TControl's destructor removes the filter from the widget
  // and deletes it. With handlesMouse false, mouse events pass straight to the widget.
  ControlGlue(TControl* control, bool handlesMouse) : control_(control), handlesMouse_(handlesMouse) {}

  // Returning false lets the widget process the event as usual after the control has been told.
  // Only key events can end here, when the control or its form handled them. Events for any object
  // other than the control's own widget are ignored.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != control_->Widget().widget) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        if (!handlesMouse_) return false;
        Mouse(static_cast<QMouseEvent*>(event));
        return false;
      case QEvent::Resize:
        Guarded(control_, [&] { control_->DoResize(); });
        return false;
      case QEvent::FocusIn:
        if (auto* w = dynamic_cast<TWinControl*>(control_)) Guarded(control_, [&] { w->DoEnter(); });
        return false;
      case QEvent::FocusOut:
        if (auto* w = dynamic_cast<TWinControl*>(control_)) Guarded(control_, [&] { w->DoExit(); });
        return false;
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        // The key was handled when a handler set the key or its character to 0. The event then
        // stops here, and the widget never sees it.
        if (Key(static_cast<QKeyEvent*>(event))) {
          event->accept();
          return true;
        }
        // A form's own widget processes the key in the normal way.
        if (dynamic_cast<TCustomForm*>(control_)) return false;
        // The control's widget handles the key itself; what it leaves does not travel on to the form,
        // which sees its controls' keys only with KeyPreview.
        watched->event(event);
        // The event is accepted and consumed once the widget has run it, so the toolkit does not
        // pass it up to the parent widgets.
        event->accept();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // The position is truncated to whole pixels. Any button other than right or middle, including
  // none during a move, is reported as mbLeft.
  void Mouse(QMouseEvent* e) {
    const int x = static_cast<int>(e->position().x());
    const int y = static_cast<int>(e->position().y());
    const TShiftState shift = ShiftFromQt(e->modifiers(), e->buttons());
    TMouseButton button = mbLeft;
    if (e->button() == Qt::RightButton) button = mbRight;
    if (e->button() == Qt::MiddleButton) button = mbMiddle;
    Guarded(control_, [&] {
      switch (e->type()) {
        case QEvent::MouseButtonPress:
          control_->DoMouseDown(button, shift, x, y);
          break;
        case QEvent::MouseButtonDblClick:
          control_->DblClick();
          // DblClick runs before the press, and ssDouble makes DoMouseDown clear mouseDown_, so
          // the release that follows makes no extra Click.
          control_->DoMouseDown(button, TShiftState(shift) << ssDouble, x, y);
          break;
        case QEvent::MouseButtonRelease:
          control_->DoMouseUp(button, shift, x, y);
          break;
        default:
          control_->DoMouseMove(shift, x, y);
          break;
      }
    });
  }

  // A key with no mapping in VirtualKeyFromQt arrives here as 0 and counts as handled, the same as
  // a key a handler set to 0. Example: a preview form zeroes a key on KeyDown. The control's
  // DoKeyDown and DoKeyPress are skipped, and the method returns true.
  bool Key(QKeyEvent* e) {
    auto* w = dynamic_cast<TWinControl*>(control_);
    if (!w) return false;
    WORD key = VirtualKeyFromQt(e->key());
    const TShiftState shift = ShiftFromQt(e->modifiers(), Qt::NoButton);
    bool handled = false;
    // A form with KeyPreview sees the keys of its controls first; a key it sets to 0 goes no further.
    TCustomForm* preview = nullptr;
    // The search stops at the nearest form, whether or not that form has KeyPreview.
    for (TControl* c = control_->GetParent(); c; c = c->GetParent()) {
      if (auto* f = dynamic_cast<TCustomForm*>(c)) {
        if (f->GetKeyPreview()) preview = f;
        break;
      }
    }
    Guarded(control_, [&] {
      if (e->type() == QEvent::KeyRelease) {
        if (preview) preview->DoKeyUp(key, shift);
        if (key != 0) w->DoKeyUp(key, shift);
        return;
      }
      if (preview) preview->DoKeyDown(key, shift);
      if (key != 0) w->DoKeyDown(key, shift);
      // Only text of exactly one Latin-1 byte makes a KeyPress. Keys without text, or with longer
      // text, make none.
      const QByteArray text = e->text().toLatin1();
      if (key != 0 && text.size() == 1) {
        char c = text[0];
        if (preview) preview->DoKeyPress(c);
        if (c != 0) w->DoKeyPress(c);
        handled = c == 0;
      }
      handled = handled || key == 0;
    });
    return handled;
  }

  TControl* control_;
  bool handlesMouse_;
};

namespace {

// Paint events of canvas widgets in progress (the toolkit's, or a grab's), on the GUI thread.
int g_paintDepth = 0;
// While a drawing is being shown: the canvas widgets that were due to be erased and painted again wait
// for a later paint event, so that no paint handler runs inside a drawing call.
bool g_showingDrawing = false;
// This points at a vector on ShowNow's stack, and only while ShowNow's synchronous repaint runs.
std::vector<QPointer<CanvasWidget>>* g_deferred = nullptr;

// The scope keeps CanShowNow false while a paint runs, and its destructor restores the depth on
// every way out.
struct PaintScope {
  PaintScope() { ++g_paintDepth; }
  ~PaintScope() { --g_paintDepth; }
};

}  // namespace

CanvasWidget::CanvasWidget(TCanvas* canvas, std::function<TColor()> background, std::function<void()> paint,
                           QWidget* parent)
    : QWidget(parent), canvas_(canvas), background_(std::move(background)), paint_(std::move(paint)) {
  // paintEvent covers the widget with the canvas image, so the toolkit need not erase the
  // background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// dirty_ is cleared before paint_ runs, so an Invalidate made from inside the handler marks the
// canvas dirty again for a later paint.
void CanvasWidget::EraseAndPaint() {
  if (painting_) return;
  const PaintScope scope;
  painting_ = true;
  dirty_ = false;
  canvas_->Brush->SetColor(background_());
  canvas_->SetSize(width(), height(), background_());
  canvas_->FillRect(TRect(0, 0, width(), height()));
  paint_();
  painting_ = false;
  // What was drawn during the paint is shown by the paint that follows, so it is not flushed again
  // as a separate drawing.
  canvas_->Image().touched = QRect();
}

void CanvasWidget::RepaintNow() {
  // The whole widget is shown below, so any area still pending is dropped.
  pending_ = QRect();
  EraseAndPaint();
  ShowNow(rect());
}

void CanvasWidget::InvalidateCanvas() {
  dirty_ = true;
  update();
}

// A null touched rectangle stands for the whole widget; otherwise the area is clipped to the
// widget. Example: touched (10,10) size 50x50 on a 40x40 widget gives (10,10) size 30x30. The area
// gathers into pending_ until FlushDrawing calls ShowPending.
void CanvasWidget::ShowDrawing() {
  QRect& touched = canvas_->Image().touched;
  const QRect area = touched.isNull() ? rect() : (touched & rect());
  touched = QRect();
  if (area.isEmpty() || painting_) return;
  if (!CanShowNow()) {
    update(area);
    return;
  }
  pending_ |= area;
  PendDrawing(this);
}

void CanvasWidget::ShowPending() { ShowNow(std::exchange(pending_, QRect())); }

bool CanvasWidget::CanShowNow() const {
  // Inside a paint the image is shown when that paint ends; a window off the screen shows it when it
  // comes on.
  return g_paintDepth == 0 && !g_showingDrawing && isVisible() && QThread::currentThread() == thread();
}

void CanvasWidget::ShowNow(const QRect& area) {
  // This widget's own erase and paint: what follows it shows the whole image.
  if (painting_ || area.isEmpty()) return;
  if (!CanShowNow()) {
    update(area);
    return;
  }
  // CountDrawingFlush adds to a per-thread count that kvvcl::test::DrawingFlushes reports.
  CountDrawingFlush();
  std::vector<QPointer<CanvasWidget>> deferred;
  g_showingDrawing = true;
  g_deferred = &deferred;
  NoteDrawnArea(this, area);
  // repaint runs paint events synchronously. Dirty canvas widgets painted meanwhile only record
  // themselves and get an update afterwards.
  repaint(area);
  g_showingDrawing = false;
  g_deferred = nullptr;
  for (const auto& w : deferred) {
    if (w) w->update();
  }
}

// While a drawing is shown, a dirty widget paints its current image and stays dirty, so the update
// that follows erases and paints it.
void CanvasWidget::paintEvent(QPaintEvent*) {
  const PaintScope scope;
  if (dirty_) {
    if (g_showingDrawing) {
      if (g_deferred) g_deferred->emplace_back(this);
    } else {
      Guarded(nullptr, [&] { EraseAndPaint(); });
    }
  }
  QPainter p(this);
  p.drawImage(0, 0, canvas_->Image().image);
}

void CanvasWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The canvas takes the new size at once, but its content is erased and painted only at the next
  // paint event.
  canvas_->SetSize(width(), height(), background_());
  dirty_ = true;
}

// Any cursor not listed here maps to the arrow.
Qt::CursorShape ToQCursor(TCursor cursor) {
  switch (cursor) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crNo: return Qt::ForbiddenCursor;
    default: return Qt::ArrowCursor;
  }
}

TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  TShiftState s;
  if (modifiers & Qt::ShiftModifier) s << ssShift;
  if (modifiers & Qt::AltModifier) s << ssAlt;
  if (modifiers & Qt::ControlModifier) s << ssCtrl;
  if (buttons & Qt::LeftButton) s << ssLeft;
  if (buttons & Qt::RightButton) s << ssRight;
  if (buttons & Qt::MiddleButton) s << ssMiddle;
  return s;
}

// Letter keys map to the uppercase ASCII codes, digits to '0' through '9', and F1 through F24 to
// consecutive VK_F codes. Any other unlisted key gives 0.
WORD VirtualKeyFromQt(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<WORD>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<WORD>('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<WORD>(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    default: return 0;
  }
}

}  // namespace kvvcl::detail

using kvvcl::detail::ToQ;

TControl::TControl(TComponent* AOwner)
    : TComponent(AOwner), Font(new TFont), widget_(std::make_unique<kvvcl::detail::ControlWidget>()) {
  // A font change that does not come from InheritFont turns ParentFont off.
  Font->OnChange = [this](TObject*) {
    if (!inheritingFont_) parentFont_ = false;
    FontChanged();
  };
}

TControl::~TControl() {
  if (parent_) parent_->RemoveControl(this);
  if (QWidget* w = widget_->widget) {
    // Signals are blocked and the filter is removed before the widget is deleted, so its
    // destruction reaches neither this control nor the glue.
    w->blockSignals(true);
    if (glue_) w->removeEventFilter(glue_);
    delete w;
  }
  delete glue_;
  delete Font;
}

// The control adopts the widget's current size as its own width and height.
void TControl::AttachWidget(void* qwidget, bool handlesMouse) {
  kvvcl::detail::EnsureToolkit();
  auto* w = static_cast<QWidget*>(qwidget);
  widget_->widget = w;
  glue_ = new kvvcl::detail::ControlGlue(this, handlesMouse);
  w->installEventFilter(glue_);
  w->setFont(kvvcl::detail::ToQFont(*Font));
  if (handlesMouse) {
    w->setMouseTracking(true);
    // The control's mouse events are its own: they do not go on to the control it sits on.
    w->setAttribute(Qt::WA_NoMousePropagation);
  }
  width_ = w->width();
  height_ = w->height();
}

// The order matters: the control is listed in its new parent and takes the parent's font, then its
// widget moves into the parent's container with the stored geometry and visibility. Only then is
// it aligned. Without a parent, the widget is detached and hidden.
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_) parent_->RemoveControl(this);
  parent_ = parent;
  QWidget* w = widget_->widget;
  if (parent_) {
    parent_->InsertControl(this);
    if (parentFont_) InheritFont();
    if (w) {
      w->setParent(parent_->Container().widget);
      ApplyGeometry();
      w->setVisible(visible_);
    }
    AlignToParent();
  } else if (w) {
    w->setParent(nullptr);
    w->hide();
  }
  ParentShowingChanged();
}

// Negative sizes clamp to 0. Children are aligned again only when the size changes, so a move
// alone leaves them as they are.
void TControl::SetBounds(int left, int top, int width, int height) {
  const bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  ApplyGeometry();
  if (resized) {
    if (auto* w = dynamic_cast<TWinControl*>(this)) {
      for (int i = 0; i < w->GetControlCount(); ++i) w->GetControl(i)->AlignToParent();
    }
  }
}

void TControl::ApplyGeometry() {
  if (QWidget* w = widget_->widget) {
    // Blocking signals does not block events, so the resize still reaches ControlGlue. DoResize
    // then finds the sizes already equal.
    const QSignalBlocker block(w);
    w->setGeometry(left_, top_, width_, height_);
  }
}

// Example: an alRight control 30 wide in a parent with a client width of 200 gets left 170 and the
// parent's full client height.
void TControl::AlignToParent() {
  if (align_ == alNone || !parent_) return;
  const int pw = parent_->GetClientWidth();
  const int ph = parent_->GetClientHeight();
  switch (align_) {
    case alClient: SetBounds(0, 0, pw, ph); break;
    case alTop: SetBounds(0, 0, pw, height_); break;
    case alBottom: SetBounds(0, ph - height_, pw, height_); break;
    case alLeft: SetBounds(0, 0, width_, ph); break;
    case alRight: SetBounds(pw - width_, 0, width_, ph); break;
    default: break;
  }
}

void TControl::FontChanged() {
  if (widget_->widget) widget_->widget->setFont(kvvcl::detail::ToQFont(*Font));
  if (auto* w = dynamic_cast<TWinControl*>(this)) {
    for (int i = 0; i < w->GetControlCount(); ++i) {
      TControl* child = w->GetControl(i);
      // InheritFont fires the child's Font OnChange, which calls the child's FontChanged, so the
      // font spreads down the whole tree of controls that keep ParentFont.
      if (child->parentFont_) child->InheritFont();
    }
  }
}

void TControl::InheritFont() {
  if (!parent_) return;
  // The flag stops the Font OnChange handler from clearing parentFont_ during the Assign.
  inheritingFont_ = true;
  Font->Assign(parent_->Font);
  inheritingFont_ = false;
}

void TControl::SetParentFont(const bool& v) {
  parentFont_ = v;
  if (v) InheritFont();
}

void TControl::SetAlign(const TAlign& v) {
  align_ = v;
  AlignToParent();
}

void TControl::SetVisible(const bool& v) {
  if (v == visible_) return;
  visible_ = v;
  if (QWidget* w = widget_->widget) {
    // A widget without a parent stays hidden; SetParent applies visible_ later.
    if (parent_) w->setVisible(v);
  }
  ParentShowingChanged();
}

void TControl::SetEnabled(const bool& v) {
  enabled_ = v;
  if (QWidget* w = widget_->widget) w->setEnabled(v);
}

void TControl::SetText(const String& v) {
  if (v == text_) return;
  text_ = v;
  TextChanged();
}

void TControl::SetColor(const TColor& v) {
  color_ = v;
  if (QWidget* w = widget_->widget) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, kvvcl::detail::ToQColor(v));
    w->setPalette(pal);
    w->update();
  }
}

void TControl::SetCursor(const TCursor& v) {
  cursor_ = v;
  if (QWidget* w = widget_->widget) w->setCursor(kvvcl::detail::ToQCursor(v));
}

void TControl::SetHint(const String& v) {
  hint_ = v;
  if (QWidget* w = widget_->widget) w->setToolTip(ToQ(v));
}

// A control counts as showing only while it and every parent up the chain report showing. A
// control with no parent never does.
bool TControl::GetShowing() const { return visible_ && parent_ && parent_->GetShowing(); }

// Nothing happens here; TWinControl passes the call on to the controls it holds.
void TControl::ParentShowingChanged() {}

void TControl::Click() { Fire(OnClick); }

void TControl::DblClick() { Fire(OnDblClick); }

void TControl::DoMouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // The press of a double-click makes no click when it is let go.
  mouseDown_ = button == mbLeft && !shift.Contains(ssDouble);
  if (OnMouseDown && !Destroying()) OnMouseDown(this, button, shift, x, y);
}

void TControl::DoMouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // A click needs a left press that was not a double-click and a release inside the control.
  // Example: with a width of 100, a release at x=100 makes no click.
  const bool click = mouseDown_ && button == mbLeft && x >= 0 && y >= 0 && x < width_ && y < height_;
  mouseDown_ = false;
  if (click) Click();
  if (OnMouseUp && !Destroying()) OnMouseUp(this, button, shift, x, y);
}

void TControl::DoMouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove && !Destroying()) OnMouseMove(this, shift, x, y);
}

// The toolkit can resize the widget by itself, so the stored size is synced and the children are
// aligned again. OnResize fires even when the size is unchanged.
void TControl::DoResize() {
  if (QWidget* w = widget_->widget) {
    if (w->width() != width_ || w->height() != height_) {
      width_ = w->width();
      height_ = w->height();
      if (auto* wc = dynamic_cast<TWinControl*>(this)) {
        for (int i = 0; i < wc->GetControlCount(); ++i) wc->GetControl(i)->AlignToParent();
      }
    }
  }
  Fire(OnResize);
}

// The canvas is marked dirty and painted at a later paint event.
void TControl::Invalidate() {
  QWidget* w = widget_->widget;
  if (auto* c = dynamic_cast<kvvcl::detail::CanvasWidget*>(w)) {
    c->InvalidateCanvas();
  } else if (w) {
    w->update();
  }
}

void TControl::Repaint() {
  QWidget* w = widget_->widget;
  if (auto* c = dynamic_cast<kvvcl::detail::CanvasWidget*>(w)) {
    // The canvas is erased and painted at once, then shown at once.
    c->RepaintNow();
  } else if (w) {
    w->update();
  }
}

void TControl::Update() {
  // This repaints at once without marking a canvas dirty, so a canvas that is not dirty shows its
  // current image again.
  if (QWidget* w = widget_->widget) w->repaint();
}

void TControl::BringToFront() {
  if (QWidget* w = widget_->widget) {
    w->raise();
    // Only a top-level window is activated; a child is just raised among its siblings.
    if (w->isWindow()) w->activateWindow();
  }
}

void TControl::SendToBack() {
  if (QWidget* w = widget_->widget) w->lower();
}

TPoint TControl::ClientToScreen(const TPoint& p) const {
  if (QWidget* w = widget_->widget) {
    const QPoint g = w->mapToGlobal(QPoint(p.x, p.y));
    return TPoint(g.x(), g.y());
  }
  // A control without a widget returns the point unchanged; the same holds in ScreenToClient.
  return p;
}

TPoint TControl::ScreenToClient(const TPoint& p) const {
  if (QWidget* w = widget_->widget) {
    const QPoint l = w->mapFromGlobal(QPoint(p.x, p.y));
    return TPoint(l.x(), l.y());
  }
  return p;
}

LRESULT TControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Result starts at 0. Of all messages, only WM_PAINT has a default action in DefaultHandler,
  // which repaints.
  TMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage& Message) { Dispatch(&Message); }

void TControl::Dispatch(void* Message) { DefaultHandler(Message); }

void TControl::DefaultHandler(void* Message) {
  auto* m = static_cast<TMessage*>(Message);
  switch (m->Msg) {
    case WM_PAINT:
      Repaint();
      break;
    default:
      break;
  }
}

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  DestroyHandle();
  // A windowed control destroys the controls it holds, as the platform does.
  while (!controls_.empty()) {
    // The child is unlisted before it is deleted. Its own destructor's RemoveControl then finds
    // nothing, and the loop always takes the next child from the back.
    TControl* child = controls_.back();
    RemoveControl(child);
    child->BeforeDestruction();
    delete child;
  }
}

HWND TWinControl::GetHandle() {
  // The window is created on first request and kept until DestroyHandle.
  if (!handle_) handle_ = CreateWindowHandle();
  return handle_;
}

HWND TWinControl::CreateWindowHandle() {
  kvwin32::WindowSpec request;
  request.className = ClassName().str();
  request.title = WindowTitle().str();
  // The window procedure sends every message through Perform on this control.
  request.proc = [this](HWND, UINT m, WPARAM w, LPARAM l) { return Perform(m, w, l); };
  request.classStyle = CS_DBLCLKS;
  return kvwin32::CreateLocalWindow(std::move(request));
}

void TWinControl::DestroyHandle() {
  if (handle_) DestroyWindow(handle_);
  handle_ = nullptr;
}

void TWinControl::TextChanged() {
  // Without a window nothing is set; a window made later takes WindowTitle when it is created.
  if (handle_) SetWindowTextA(handle_, WindowTitle().c_str());
}

TControl* TWinControl::GetControl(int index) const {
  if (index < 0 || index >= GetControlCount()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return controls_[static_cast<std::size_t>(index)];
}

void TWinControl::InsertControl(TControl* control) {
  // A control that is already listed is not added a second time.
  if (std::find(controls_.begin(), controls_.end(), control) == controls_.end()) controls_.push_back(control);
}

void TWinControl::RemoveControl(TControl* control) { std::erase(controls_, control); }

void TWinControl::ParentShowingChanged() {
  // The loop runs over a copy, so a child that changes this list during the call does not break
  // the iteration.
  for (auto* c : std::vector<TControl*>(controls_)) c->ParentShowingChanged();
}

void TWinControl::DoResize() { TControl::DoResize(); }

void TWinControl::SetFocus() {
  // The FocusIn that follows reaches DoEnter through ControlGlue.
  if (QWidget* w = Widget().widget) w->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
  QWidget* w = Widget().widget;
  return w && w->hasFocus();
}

// Only this control's own flags are checked, not those of its parents.
bool TWinControl::CanFocus() const { return GetVisible() && GetEnabled(); }

// The key is passed by reference, so a handler can change it or set it to 0 to stop it, as Key in
// ControlGlue expects.
void TWinControl::DoKeyDown(WORD& key, TShiftState shift) {
  if (OnKeyDown && !Destroying()) OnKeyDown(this, key, shift);
}

void TWinControl::DoKeyUp(WORD& key, TShiftState shift) {
  if (OnKeyUp && !Destroying()) OnKeyUp(this, key, shift);
}

void TWinControl::DoKeyPress(char& key) {
  if (OnKeyPress && !Destroying()) OnKeyPress(this, key);
}
