// Pictures of top-level windows: the program that owns a window grabs it, controls included, and
// writes it as PNG into the root's run folder, RunDir()/pictures/<handle in hex>.png (a private
// folder). A window of another program of the root is asked through the remote-window transport
// with its handle alone: no path ever crosses to the owner, which writes only where it itself says.
#pragma once

#include <filesystem>
#include <functional>

#include "windef.h"

namespace kvwin32 {

// The GUI layer's grab: writes the picture of one of its top-level windows to the file; false when
// the window is not one of its own or the file could not be written. Runs on the window's thread.
using WindowPictureSaver = std::function<bool(HWND, const std::filesystem::path&)>;
void SetWindowPictureSaver(WindowPictureSaver saver);

// The GUI layer's copy of what a window shows on the screen: writes it from any thread, so that a
// picture is taken also while the window's thread is busy (asleep after drawing a notice); false when
// it has none to give, and the saver above runs on the window's thread instead.
void SetShownPictureWriter(WindowPictureSaver writer);

// Where the picture of a window is written.
std::filesystem::path WindowPicturePath(HWND hwnd);

// Writes the picture of a top-level window of this program (on the window's thread) or of another
// program of the root (by its owner) to WindowPicturePath; true when it was written.
bool SaveWindowPicture(HWND hwnd);

// For the transport: the picture of a window of this program.
bool SaveLocalWindowPicture(HWND hwnd);

}  // namespace kvwin32
