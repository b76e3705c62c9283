// A program with a WinMain, started by the tests of the program's entry and end.
//   entry_peer args ...   writes what WinMain got and what the program's arguments read:
//                         "tail <lpCmdLine>", "count <ParamCount>", "param <i> <ParamStr(i)>" for each,
//                         "line <GetCommandLineA>"; exit code 5.
//   entry_peer halt       shows a form titled "Halt Form", starts threads that keep working on the
//                         program's static objects and one that waits for ever, writes "halting"
//                         (left in the stream's buffer) and calls Halt(7).
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vcl.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_words;

void Churn() {
  for (;;) {
    std::lock_guard guard(g_lock);
    g_words.emplace_back("a word long enough to live on the heap");
    if (g_words.size() > 64) g_words.clear();
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
  if (ParamStr(1) == "args") {
    std::printf("tail %s\n", lpCmdLine);
    std::printf("count %d\n", ParamCount());
    for (int i = 0; i <= ParamCount(); ++i) std::printf("param %d %s\n", i, ParamStr(i).c_str());
    std::printf("line %s\n", GetCommandLineA());
    return 5;
  }
  if (ParamStr(1) == "halt") {
    Application->Initialize();
    auto* form = new TForm(Application);
    form->Caption = "Halt Form";
    form->Show();
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread([never] { WaitForSingleObject(never, INFINITE); }).detach();
    for (int i = 0; i < 2; ++i) std::thread(Churn).detach();
    std::printf("halting\n");
    Halt(7);
  }
  return 1;
}
