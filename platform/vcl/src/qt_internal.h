// What the VCL layer keeps on the toolkit's side: the images behind canvases, the widgets behind
// controls, and the conversions between the two worlds. Private to the layer's sources.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "vcl/controls.h"
#include "vcl/graphics.h"

#include <functional>

class QAbstractButton;
class QAction;
class TControl;
class TMenuItem;
class TCustomForm;

namespace kvvcl::detail {

struct CanvasImage {
  QImage image;
  // The part of the image drawn on since its window last showed it (null: not known, all of it).
  QRect touched;
};

// The widget of a control. The control owns it; a widget destroyed by the toolkit leaves a null here.
struct ControlWidget {
  QPointer<QWidget> widget;
};

QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
QFont ToQFont(const TFont& font);
inline QString ToQ(const String& s) { return QString::fromUtf8(s.c_str(), s.Length()); }
inline String FromQ(const QString& s) { return String(s.toUtf8().toStdString()); }

// Creates the toolkit's application object the first time any window is made.
void EnsureToolkit();

// Names the top-level widget of a window, so that the Win32 layer's picture requests find it; the
// grab itself is installed with the toolkit (window_picture.cpp).
void MarkTopLevel(QWidget* widget, HWND hwnd);
// A drawing call outside a paint is about to flush area (widget coordinates) of the widget's window.
void NoteDrawnArea(QWidget* widget, const QRect& area);
// The handle MarkTopLevel gave the widget; nullptr for none.
HWND TopLevelHandle(QWidget* widget);
void InstallPictureSaver();

// Makes the fonts the windows are laid out for known to the toolkit, the system's one the toolkit's
// own windows' (fonts.cpp).
void InstallFonts();
// Whether the family has a bold face of its own (else the toolkit makes one from the regular face).
bool HasBoldFace(const QString& family);

// Lets the Win32 layer see the desktop (desktop.cpp): its screens as the monitors, WM_DISPLAYCHANGE to
// the top-level windows when they change, the double-click time passed on to the toolkit.
void ConnectDesktop();

// The system pointer (pointer_input.cpp): a top-level window tells the Win32 layer where it is, and the
// mouse messages the layer posts to it go to the widget under the point as the toolkit's mouse events.
void WatchFormPlacement(TCustomForm* form, HWND hwnd);
// True when msg is one of the mouse messages (then it has been handled).
bool RoutePointerMessage(TCustomForm* form, UINT msg, WPARAM wParam, LPARAM lParam);
// Every other top-level window of the toolkit (pop-up menus, combo lists, message boxes) gets a window of
// the Win32 layer when first shown, and so the pointer like a form.
void WatchToolkitWindows();

// The button that answers id (IDOK, ...) on the message box open now; nullptr for none.
QAbstractButton* MessageBoxButton(int id);
// The menu item a pop-up menu's action stands for (menus.cpp); nullptr for none.
TMenuItem* MenuItemOf(const QAction* action);

// Runs a handler the toolkit called on a user's action; an exception goes to the application's handler.
template <class F>
void Guarded(TObject* sender, F&& f);

// Calls TApplication::HandleException for the exception in flight.
void HandleCurrentException(TObject* sender);

template <class F>
void Guarded(TObject* sender, F&& f) {
  try {
    f();
  } catch (...) {
    HandleCurrentException(sender);
  }
}

}  // namespace kvvcl::detail

namespace kvvcl::detail {

// A widget that shows the image of a canvas (forms, paint boxes). A repaint request erases the image
// with the control's colour and lets the control paint it again; other paint events only show it.
// What is drawn on the canvas outside a paint is on the screen by the time the thread next waits or
// its loop runs, as with the platform's device contexts: the drawn part is painted and flushed with the
// other drawing of the burst (drawing_flush.h).
class CanvasWidget : public QWidget {
 public:
  CanvasWidget(TCanvas* canvas, std::function<TColor()> background, std::function<void()> paint,
               QWidget* parent = nullptr);
  // Erase and paint now (Repaint) or at the next paint event (Invalidate).
  void RepaintNow();
  void InvalidateCanvas();
  // The canvas was drawn on (its OnChange): the drawn part goes to the screen with the next flush of
  // drawing, or with the paint in progress.
  void ShowDrawing();
  // The flush: what was drawn since the last one goes to the screen now.
  void ShowPending();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void EraseAndPaint();
  // Whether a drawing can be painted and flushed now: on the widget's thread, shown, outside any paint.
  bool CanShowNow() const;
  // Paints the area of the window from the image as it is, and flushes it to the screen.
  void ShowNow(const QRect& area);
  TCanvas* canvas_;
  // Drawn outside a paint and not yet shown.
  QRect pending_;
  std::function<TColor()> background_;
  std::function<void()> paint_;
  bool dirty_ = true;
  bool painting_ = false;
};

Qt::CursorShape ToQCursor(TCursor cursor);
TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
WORD VirtualKeyFromQt(int key);

}  // namespace kvvcl::detail

namespace kvvcl::detail {

// The item list of a control: tells the control of each change, so that it can keep its selection
// as the platform does (an insertion before it moves it down, deleting it selects nothing).
class ControlStrings : public TStringList {
 public:
  enum Op { kInsert, kDelete, kClear, kPut };
  explicit ControlStrings(std::function<void(int op, int index)> changed) : changed_(std::move(changed)) {}
  void Insert(int index, const String& s) override {
    TStringList::Insert(index, s);
    changed_(kInsert, index);
  }
  void Delete(int index) override {
    TStringList::Delete(index);
    changed_(kDelete, index);
  }
  void Clear() override {
    TStringList::Clear();
    changed_(kClear, -1);
  }
  void Put(int index, const String& s) override {
    TStringList::Put(index, s);
    changed_(kPut, index);
  }

 private:
  std::function<void(int, int)> changed_;
};

// The selection after a change of the list, as the platform's list controls keep it.
inline int AdjustSelection(int selected, int op, int index) {
  switch (op) {
    case ControlStrings::kInsert: return selected >= 0 && index <= selected ? selected + 1 : selected;
    case ControlStrings::kDelete: return index == selected ? -1 : (index < selected ? selected - 1 : selected);
    case ControlStrings::kClear: return -1;
    default: return selected;
  }
}

// A label's text as shown: "&&" is "&", a single "&" marks the accelerator and is not shown.
inline String StripAccelerator(const String& s) {
  std::string out;
  const std::string& in = s.str();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '&') {
      if (i + 1 < in.size() && in[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += in[i];
  }
  return String(std::move(out));
}

}  // namespace kvvcl::detail
