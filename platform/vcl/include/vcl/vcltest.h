// What tests use to drive the VCL layer as a user would, and to answer what would wait for a user.
//
// Message boxes are answered with kvwin32::ScopedMessageBoxHook (winuser.h); canvases are read through
// TCanvas::Pixels.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "vcl/buttons.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

namespace kvvcl::test {

// Runs for every ShowModal while installed, once the modal form is shown: it plays the user (clicks,
// keys, closes, sets ModalResult). A modal form it leaves open is closed with mrCancel once the
// waiting messages are handled, so a test never hangs.
class ScopedModalHook {
 public:
  explicit ScopedModalHook(std::function<void(TCustomForm&)> hook);
  ~ScopedModalHook();
  ScopedModalHook(const ScopedModalHook&) = delete;
  ScopedModalHook& operator=(const ScopedModalHook&) = delete;

 private:
  std::function<void(TCustomForm&)> previous_;
};

// While it lives, a ShowModal without a hook closes its form with mrCancel once the waiting messages
// are handled. Without it (and without a hook) a modal loop waits until something ends it, also on
// the offscreen platform, as a headless program's does.
class ScopedModalAutoClose {
 public:
  ScopedModalAutoClose();
  ~ScopedModalAutoClose();
  ScopedModalAutoClose(const ScopedModalAutoClose&) = delete;
  ScopedModalAutoClose& operator=(const ScopedModalAutoClose&) = delete;
};

// While it lives, message boxes are the toolkit's dialogs also on the offscreen platform: MessageBox
// waits in the box's loop (timers tick, posted messages run) until AnswerMessageBox presses a button.
// A kvwin32::ScopedMessageBoxHook still wins over it.
class ScopedShownMessageBoxes {
 public:
  ScopedShownMessageBoxes();
  ~ScopedShownMessageBoxes();
  ScopedShownMessageBoxes(const ScopedShownMessageBoxes&) = delete;
  ScopedShownMessageBoxes& operator=(const ScopedShownMessageBoxes&) = delete;

 private:
  kvwin32::MessageBoxHandler previous_;
};

// Presses the button that answers id (IDOK, IDYES, ...) on the message box open now; call it on the
// GUI thread (a timer's or a message's handler). False when no box is open or it has no such button.
bool AnswerMessageBox(int id);

// Records Halt's exit code instead of ending the process.
class ScopedHalt {
 public:
  ScopedHalt();
  ~ScopedHalt();
  ScopedHalt(const ScopedHalt&) = delete;
  ScopedHalt& operator=(const ScopedHalt&) = delete;
  std::optional<int> ExitCode() const { return *code_; }

 private:
  std::shared_ptr<std::optional<int>> code_;
};

// Runs for every TPopupMenu::Popup while installed, instead of showing the menu.
class ScopedPopupHook {
 public:
  explicit ScopedPopupHook(std::function<void(TPopupMenu&, int x, int y)> hook);
  ~ScopedPopupHook();
  ScopedPopupHook(const ScopedPopupHook&) = delete;
  ScopedPopupHook& operator=(const ScopedPopupHook&) = delete;
};

// Where what a pop-up shows is on the screen, to touch it there as a user would: an item of the pop-up
// menu open now (its submenus included), a line of a combo box's open list, the button that answers id
// (IDOK, ...) on the message box open now. Nothing when it is not shown.
std::optional<TRect> ShownMenuItemRect(TMenuItem* item);
std::optional<TRect> ShownComboItemRect(TComboBox* combo, int index);
std::optional<TRect> ShownMessageBoxButtonRect(int id);
// Whether the combo box's list is open.
bool ComboListShown(TComboBox* combo);
// Closes every pop-up open now (a failed test's way out of a menu's loop).
void ClosePopups();

// A bound on a wait in the toolkit's own loop (a pop-up menu's, a message box's) for steps that run
// from the Win32 queue: once the time is up it closes every pop-up and message box open, by the
// toolkit's own timer, which fires even when that loop does not serve the queue. A test whose steps
// never run in the loop then fails within seconds (Expired) instead of waiting for ever. Make it on the
// GUI thread.
class ScopedToolkitDeadline {
 public:
  explicit ScopedToolkitDeadline(std::chrono::milliseconds timeout);
  ~ScopedToolkitDeadline();
  ScopedToolkitDeadline(const ScopedToolkitDeadline&) = delete;
  ScopedToolkitDeadline& operator=(const ScopedToolkitDeadline&) = delete;

  // Whether the time ran out (and the pop-ups were closed); readable from any thread.
  bool Expired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The picture of a control's window as drawn now, the controls on it included (a form: its client
// area); an empty bitmap for a control without a window.
std::unique_ptr<TBitmap> GrabWindow(TWinControl* control);
// The same written as a PNG file; false when there is nothing to write or the file cannot be written.
bool SaveWindowPng(TWinControl* control, const std::filesystem::path& file);

// The face the toolkit draws with: its family, weight (400 regular, 700 bold) and pixel height.
struct DrawnFace {
  String family;
  int weight = 0;
  int pixelHeight = 0;
};
// What text in the font is drawn with on a canvas or a control.
DrawnFace FaceOf(const TFont& font);
// What the control's own text is drawn with.
DrawnFace FaceOf(TControl* control);
// What the toolkit's own windows draw with: kind "message box" or "menu".
DrawnFace DefaultFace(const char* kind);
// The width the control needs to show its caption whole as the toolkit draws it in the control's font
// (a check box's box and the gap after it included); 0 for a control without a window.
int CaptionWidthNeeded(TControl* control);

// How many times this thread has put drawing done outside a paint on the screen (a paint of the drawn
// part and a flush): one for a burst of drawing calls, not one per call.
int DrawingFlushes();

// Destroys every form and component of the application and gives it back its first state (no main
// form, not terminated, no title, no exception handler, the default cursor).
void ResetApplication();

// A user's click: buttons and labels click, check boxes toggle, radio buttons check; disabled
// controls ignore it.
void UserClick(TControl* control);
void UserDblClick(TControl* control);
void UserSelect(TComboBox* combo, int index);
void UserEdit(TComboBox* combo, const String& text);
void UserSelect(TRadioGroup* group, int index);
void UserSelect(TListBox* list, int index);
void UserSelect(TListView* view, int index);
void UserMove(TTrackBar* bar, int position);
void UserSelectPage(TPageControl* pages, int pageIndex);
void UserClick(TMenuItem* item);
// The window's close box.
void UserClose(TCustomForm* form);
// A key pressed and released on the focused control of the form (or the form): key is a virtual key,
// ch the character it types (0 for none).
void UserKey(TWinControl* control, WORD key, char ch = 0, TShiftState shift = {});
enum class MouseAction { kDown, kUp, kMove, kDoubleClick };
// Mouse input at client point (x, y) of a control, through the toolkit's events.
void UserMouse(TControl* control, MouseAction action, TMouseButton button, int x, int y, TShiftState shift = {});
// A left click at client point (x, y) of a window, given to whatever is drawn there: the innermost
// widget under the point (a control on a form, a page control's tab), as a user's click reaches it.
// False when nothing of the window is there.
bool UserClickAt(TWinControl* window, int x, int y);

}  // namespace kvvcl::test
