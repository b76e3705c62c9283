// Another VCL program of the root, for the tests of forms across processes.
//   vcl_peer form     shows a TPeerForm titled "Peer Form", writes "ready" and reports on standard output
//                     what its message map and window procedure get:
//                       WM_USER + 71  "map <n> <wParam> <lParam>"
//                       WM_USER + 72  answers wParam * 3
//                       WM_USER + 73  answers Left * 100000 + Width
//                       WM_DISPLAYCHANGE  "wndproc <n> <wParam> <lParam>"
//                     and ends when the form is closed.
//   vcl_peer modal    shows the TPeerForm modally with no test hook, writes "shown" once it is shown
//                     (WM_USER + 75 answers 1 while it is modal and visible), and "result <n>" with
//                     its modal result when something ended the loop; then ends.
//   vcl_peer picture  shows a TPeerForm titled "Picture Form" made as picture_form.h makes it,
//                     writes "ready" and ends when the form is closed.
//   vcl_peer post CLASS TITLE MSG WPARAM LPARAM   finds the window and posts the message to it; exit
//                     code 0 when it was posted, 1 when no window was found, 2 when the post failed.
//   vcl_peer find CLASS TITLE [CLASS TITLE ...]   writes "found" or "none" for each look-up.
#include <cstdio>
#include <string>

#include "picture_form.h"
#include "vcl.h"

class TPeerForm : public TForm {
  VCL_DECLARE_CLASS(TPeerForm, TForm)
 public:
  explicit TPeerForm(TComponent* owner) : TForm(owner) {
    Caption = "Peer Form";
    SetBounds(10, 10, 200, 100);
  }

  void WndProc(TMessage& m) override {
    if (m.Msg == WM_DISPLAYCHANGE) Report("wndproc", m);
    TForm::WndProc(m);
  }

 private:
  static void Report(const char* what, const TMessage& m) {
    std::printf("%s %u %llu %lld\n", what, m.Msg, static_cast<unsigned long long>(m.WParam), static_cast<long long>(m.LParam));
    std::fflush(stdout);
  }
  void WMPeer(TMessage& m) { Report("map", m); }
  void WMTriple(TMessage& m) { m.Result = static_cast<LRESULT>(m.WParam * 3); }
  void WMBounds(TMessage& m) { m.Result = static_cast<LRESULT>(GetLeft()) * 100000 + GetWidth(); }
  void WMModalShown(TMessage& m) { m.Result = GetModal() && GetVisible() ? 1 : 0; }

  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_USER + 71, TMessage, WMPeer)
    VCL_MESSAGE_HANDLER(WM_USER + 72, TMessage, WMTriple)
    VCL_MESSAGE_HANDLER(WM_USER + 73, TMessage, WMBounds)
    VCL_MESSAGE_HANDLER(WM_USER + 75, TMessage, WMModalShown)
  END_MESSAGE_MAP(TForm)
};

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "post" && argc == 7) {
    HWND target = FindWindowA(argv[2], argv[3]);
    if (!target) return 1;
    return PostMessageA(target, static_cast<UINT>(std::stoul(argv[4])), std::stoull(argv[5]), std::stoll(argv[6])) ? 0 : 2;
  }
  if (mode == "find") {
    for (int i = 2; i + 1 < argc; i += 2) {
      std::printf("%s\n", FindWindowA(argv[i], argv[i + 1]) ? "found" : "none");
    }
    return 0;
  }
  if (mode != "form" && mode != "modal" && mode != "picture") return 3;
  Application->Initialize();
  TPeerForm* form = nullptr;
  Application->CreateForm(form);
  if (mode == "modal") {
    form->OnShow = [](TObject*) {
      std::printf("shown\n");
      std::fflush(stdout);
    };
    const TModalResult result = form->ShowModal();
    std::printf("result %d\n", result);
    return 0;
  }
  if (mode == "picture") {
    form->Caption = "Picture Form";
    MakePictureForm(form);
  }
  form->Show();
  std::printf("ready\n");
  std::fflush(stdout);
  Application->Run();
  return 0;
}

// The font library's configuration lives as long as the program, by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
