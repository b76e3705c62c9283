// What tests use to drive the VCL layer as a user would, and to answer what would wait for a user.
//
// Message boxes are answered with kvwin32::ScopedMessageBoxHook (winuser.h); canvases are read through
// TCanvas::Pixels.
#pragma once

#include <functional>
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

}  // namespace kvvcl::test
