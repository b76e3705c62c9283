// A program with a WinMain, started by the tests of the program's entry and end.
//   entry_peer args ...   writes what WinMain got and what the program's arguments read:
//                         "tail <lpCmdLine>", "count <ParamCount>", "param <i> <ParamStr(i)>" for each,
//                         "line <GetCommandLineA>"; exit code 5.
//   entry_peer halt       shows a form titled "Halt Form", starts threads that keep working on the
//                         program's static objects and one that waits for ever, writes "halting"
//                         (left in the stream's buffer) and calls Halt(7).
//   entry_peer endsession  shows a form "Main" and above it a modal form "Modal", writes "ready" once the
//                         modal one shows, and writes each end-session message a form gets ("query
//                         <form> <lParam in hex>", "end <form> <wParam>"), "modal ended" when its loop
//                         ends, "run ended" when the application's does, "given back" as the program
//                         leaves its run, then ends by Halt; exit code 0.
//   entry_peer endsessionbox  shows a form "Main" and over it a message box "Peer Box" (OK, Cancel),
//                         writes "ready" once the box shows, "box answered <id>" when it returns, then
//                         the lines of endsession for the form and the ends; exit code 0.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vcl.h"
#include "vcl/vcltest.h"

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

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class TSessionForm : public TForm {
  VCL_DECLARE_CLASS(TSessionForm, TForm)
 public:
  TSessionForm(TComponent* owner, const char* name) : TForm(owner), name_(name) { Caption = name; }
  void WMQueryEndSession(TMessage& Message) {
    char line[64];
    std::snprintf(line, sizeof line, "query %s %lx", name_.c_str(),
                  static_cast<unsigned long>(static_cast<std::uintptr_t>(Message.LParam)));
    Say(line);
    Message.Result = 1;
  }
  void WMEndSession(TMessage& Message) { Say("end " + name_ + " " + std::to_string(Message.WParam)); }

  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_QUERYENDSESSION, TMessage, WMQueryEndSession)
    VCL_MESSAGE_HANDLER(WM_ENDSESSION, TMessage, WMEndSession)
  END_MESSAGE_MAP(TForm)

 private:
  std::string name_;
};

int EndSessionRun() {
  struct GivenBack {
    ~GivenBack() { Say("given back"); }
  } givenBack;
  Application->Initialize();
  auto* main = new TSessionForm(Application, "Main");
  main->Show();
  auto* modal = new TSessionForm(Application, "Modal");
  modal->OnShow = [](TObject*) { Say("ready"); };
  modal->ShowModal();
  Say("modal ended");
  Application->Run();
  Say("run ended");
  return 0;
}

int EndSessionBoxRun() {
  struct GivenBack {
    ~GivenBack() { Say("given back"); }
  } givenBack;
  Application->Initialize();
  // The box is the toolkit's dialog also on the offscreen platform, as on a screen.
  const kvvcl::test::ScopedShownMessageBoxes shownBoxes;
  auto* main = new TSessionForm(Application, "Main");
  main->Show();
  std::thread([] {
    while (!FindWindowA(nullptr, "Peer Box")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Say("ready");
  }).detach();
  const int answer = MessageBoxA(main->Handle, "Still here?", "Peer Box", MB_OKCANCEL);
  Say("box answered " + std::to_string(answer));
  Application->Run();
  Say("run ended");
  return 0;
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
  // Ended by Halt, as the panel's programs end: the toolkit's caches stay out of the leak check.
  if (ParamStr(1) == "endsession") Halt(EndSessionRun());
  if (ParamStr(1) == "endsessionbox") Halt(EndSessionBoxRun());
  return 1;
}
