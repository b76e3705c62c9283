// The display file watch of this process (display_watch.cpp).
#pragma once

#include <optional>
#include <string>

namespace kvwin32 {

// Starts, once per process, the watch that calls NotifyDisplayChange whenever the system root's
// display.ini changes its text. The window table starts it with the first top-level window.
void StartDisplayFileWatch();

// NotifyDisplayChange for a display file whose text is now content, with the primary screen's size
// as that text (or a test's monitors) gives it.
void NotifyDisplayFileChange(const std::string& content);

// A file's whole text; none when it cannot be read (display.cpp).
std::optional<std::string> ReadWhole(const std::string& path);

// The root folder the watch follows now (empty before it has started); its file's text then is the
// one later changes are told against. Tests wait for it before they change the file.
std::string DisplayFileWatchFolder();

}  // namespace kvwin32
