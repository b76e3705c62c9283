// The screen a drawing benchmark draws on: the toolkit's offscreen platform, the X server DISPLAY names,
// or (--x) an Xvfb of the benchmark's own. A run's figures count until the X server has taken every
// request sent (SyncWithScreen), so what they time is on the screen.
//
//   int main(int argc, char** argv) { return RunDrawingBenchmarks(argc, argv); }
#pragma once

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "vcl.h"
#include "vcl/vcltest.h"
#include "x_display.h"

namespace kvbench {

// One round trip to the X server: it has handled every request before (nothing without an X server).
inline void SyncWithScreen() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Reads --x (an Xvfb of its own, 1024 x 768), else keeps DISPLAY and QT_QPA_PLATFORM as given, and
// without DISPLAY draws offscreen; then runs the benchmarks.
inline int RunDrawingBenchmarks(int argc, char** argv) {
  std::vector<char*> args;
  bool ownX = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--x") == 0) {
      ownX = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  std::unique_ptr<kvmachine::test::XDisplay> display;
  std::unique_ptr<kvmachine::test::ScopedXDisplayEnv> env;
  if (ownX) {
    display = std::make_unique<kvmachine::test::XDisplay>();
    if (!display->Started()) {
      std::cerr << display->Error() << "\n";
      return 1;
    }
    env = std::make_unique<kvmachine::test::ScopedXDisplayEnv>(*display);
  } else if (!std::getenv("DISPLAY")) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Application->Initialize();
  benchmark::AddCustomContext("screen", QGuiApplication::platformName().toStdString());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace kvbench
