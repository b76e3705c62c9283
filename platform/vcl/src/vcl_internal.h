// Hooks and shared state of the VCL layer's sources.
#pragma once

#include <functional>
#include <optional>

#include "winuser.h"

class TCustomForm;

namespace kvvcl::detail {

using ModalHook = std::function<void(TCustomForm&)>;
ModalHook CurrentModalHook();
void SetModalHook(ModalHook hook);

// A modal form left open once the waiting messages are handled is closed with mrCancel while on
// (counted: each ScopedModalAutoClose adds one).
bool ModalAutoClose();
void SetModalAutoClose(bool on);

// The toolkit's message box (also on the offscreen platform), and a press of a button of the box open
// now on the GUI thread; false when none is open or it has no such button.
kvwin32::MessageBoxHandler ToolkitMessageBoxPresenter();
bool PressMessageBoxButton(int id);

using HaltHook = std::function<void(int)>;
HaltHook CurrentHaltHook();
void SetHaltHook(HaltHook hook);

}  // namespace kvvcl::detail
