// A program with a form, for the end-to-end tests of the system pointer: it runs on the root of
// KORVANTA_ROOT (its display.ini gives the monitors), shows a borderless 300 x 200 form at the given
// place with a button at client (150, 100), 80 x 30, and writes on standard output what the form gets:
//   "down X Y", "drag X Y" (a move with the left button held), "up X Y" in the form's client
//   coordinates, and "click" for the button.
// It writes "ready" once the form is shown and the program receives the machine's pointer input, and
// runs until it is killed.
//   kv_pointer_peer LEFT TOP
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pointer.h"
#include "vcl.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class TPeerForm : public TForm {
  VCL_DECLARE_CLASS(TPeerForm, TForm)
 public:
  explicit TPeerForm(TComponent* owner) : TForm(owner) {
    BorderStyle = bsNone;
    Caption = "Pointer Peer";
    Button = new TButton(this);
    Button->Parent = this;
    Button->SetBounds(150, 100, 80, 30);
    Button->OnClick = [](TObject*) { Say("click"); };
    OnMouseDown = [](TObject*, TMouseButton, TShiftState, int x, int y) { Say(Point("down", x, y)); };
    OnMouseMove = [](TObject*, TShiftState shift, int x, int y) {
      if (shift.Contains(ssLeft)) Say(Point("drag", x, y));
    };
    OnMouseUp = [](TObject*, TMouseButton, TShiftState, int x, int y) { Say(Point("up", x, y)); };
  }
  TButton* Button;

 private:
  static std::string Point(const char* what, int x, int y) {
    return std::string(what) + " " + std::to_string(x) + " " + std::to_string(y);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Application->Initialize();
  TPeerForm* form = nullptr;
  Application->CreateForm(form);
  form->SetBounds(std::atoi(argv[1]), std::atoi(argv[2]), 300, 200);
  form->Show();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!kvwin32::PointerSubscribed() && std::chrono::steady_clock::now() < until) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Say(kvwin32::PointerSubscribed() ? "ready" : "not subscribed");
  Application->Run();
  return 0;
}
