// kvshot: saves the picture of a top-level window of a running program of a system root as PNG.
//
//   kvshot [--root DIR] [--class NAME] [--title TEXT] [--out FILE]
//
// The window is found by class, by title or by both (as FindWindow finds it, case-insensitively).
// Its program grabs it, controls included, and writes <root>/run/pictures/<handle>.png; only the
// window's handle is sent to it. With --out the picture is then copied to FILE by this command.
// Prints the path of the picture. Exit codes: 0 written, 1 no such window, 2 the program did not
// write it (not a window it draws, or it did not answer), 3 FILE could not be written, 64 bad usage.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "window_picture.h"
#include "winuser.h"

namespace {

constexpr const char* kUsage = "usage: kvshot [--root DIR] [--class NAME] [--title TEXT] [--out FILE]\n";

struct Options {
  std::optional<std::string> root;
  std::optional<std::string> className;
  std::optional<std::string> title;
  std::optional<std::string> out;
};

// An error text on failure; "" for --help.
std::optional<std::string> Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return std::string();
    std::optional<std::string>* slot = arg == "--root"    ? &options.root
                                       : arg == "--class" ? &options.className
                                       : arg == "--title" ? &options.title
                                       : arg == "--out"   ? &options.out
                                                          : nullptr;
    if (!slot) return "unknown argument " + arg;
    if (i + 1 >= argc) return arg + " needs a value";
    *slot = argv[++i];
  }
  if (!options.className && !options.title) return "give --class, --title or both";
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto error = Parse(argc, argv, options)) {
    if (error->empty()) {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << "kvshot: " << *error << "\n" << kUsage;
    return 64;
  }
  if (options.root) setenv("KORVANTA_ROOT", options.root->c_str(), 1);
  const HWND hwnd = FindWindowA(options.className ? options.className->c_str() : nullptr,
                                options.title ? options.title->c_str() : nullptr);
  if (!hwnd) {
    std::cerr << "kvshot: no such window\n";
    return 1;
  }
  if (!kvwin32::SaveWindowPicture(hwnd)) {
    std::cerr << "kvshot: the window's program wrote no picture\n";
    return 2;
  }
  std::filesystem::path picture = kvwin32::WindowPicturePath(hwnd);
  if (options.out) {
    std::error_code ec;
    std::filesystem::copy_file(picture, *options.out, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::cerr << "kvshot: cannot write " << *options.out << ": " << ec.message() << "\n";
      return 3;
    }
    picture = *options.out;
  }
  std::cout << picture.string() << "\n";
  return 0;
}
