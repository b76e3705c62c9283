// The application object and its message loop, the screen, Halt, and the toolkit's start.
#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "drawing_flush.h"
#include "program_entry.h"
#include "qt_internal.h"
#include "vcl/forms.h"
#include "vcl_internal.h"
#include "window_table.h"

TApplication* Application = new TApplication(nullptr);
TScreen* Screen = new TScreen(nullptr);

namespace kvvcl::detail {
namespace {

ModalHook& ModalHookSlot() {
  static ModalHook hook;
  return hook;
}

HaltHook& HaltHookSlot() {
  static HaltHook hook;
  return hook;
}

// The Win32 queue of the GUI thread is handled by the layer's own waits (the application's loop, a modal
// form's, GetMessage), each at the toolkit's loop level it runs at. A loop of the toolkit's own started
// above that level (a pop-up menu's, a message box's, a combo's or dialog's) handles it as well, as the
// platform's modal loops dispatch whatever comes: posted messages, timers and the system pointer's mouse
// messages reach the windows while such a loop waits.
int g_ownWaitLevel = 0;          // GUI thread only
bool g_servePending = false;     // GUI thread only

int ToolkitLoopLevel() { return QThread::currentThread()->loopLevel(); }

// For the duration of one of the layer's own waits on the GUI thread.
class OwnWait {
 public:
  OwnWait() : saved_(g_ownWaitLevel) { g_ownWaitLevel = ToolkitLoopLevel(); }
  ~OwnWait() { g_ownWaitLevel = saved_; }
  OwnWait(const OwnWait&) = delete;
  OwnWait& operator=(const OwnWait&) = delete;

 private:
  int saved_;
};

bool InToolkitLoop() { return ToolkitLoopLevel() > g_ownWaitLevel; }

// The toolkit's own loops waiting now (a message box's, a pop-up's) end as if their windows were
// dismissed, as the platform's modal loops end at WM_QUIT: the code that opened them goes on to the
// program's own end.
void EndToolkitLoops() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(window);
    if (!dialog || !dialog->isVisible()) continue;
    // Closing answers as the box's Esc would; a box that Esc cannot dismiss ends without an answer.
    dialog->close();
    if (dialog->isVisible()) dialog->reject();
  }
}

// Handles the messages waiting in the calling thread's queue; true when there were any.
bool DispatchWaiting() {
  bool did = false;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    did = true;
    if (msg.message == WM_QUIT) {
      Application->Terminate();
      EndToolkitLoops();
      continue;
    }
    try {
      DispatchMessageA(&msg);
    } catch (...) {
      Application->HandleException(Application);
    }
  }
  return did;
}

void ServeInToolkitLoop() {
  g_servePending = false;
  if (InToolkitLoop()) DispatchWaiting();
}

// Before a toolkit loop waits: what waits in the Win32 queue is handled first (a message queued from
// another thread wakes the loop, which comes here again).
void ServeBeforeBlocking() {
  if (g_servePending || !InToolkitLoop() || !kvwin32::QueueHasMessages()) return;
  g_servePending = true;
  QMetaObject::invokeMethod(QCoreApplication::instance(), ServeInToolkitLoop, Qt::QueuedConnection);
}

struct Button {
  QMessageBox::StandardButton qt;
  int id;
};

constexpr Button kButtons[] = {{QMessageBox::Ok, IDOK},         {QMessageBox::Cancel, IDCANCEL},
                               {QMessageBox::Abort, IDABORT},   {QMessageBox::Retry, IDRETRY},
                               {QMessageBox::Ignore, IDIGNORE}, {QMessageBox::Yes, IDYES},
                               {QMessageBox::No, IDNO}};

QMessageBox::StandardButton QtButtonOf(int id) {
  for (const auto& b : kButtons) {
    if (b.id == id) return b.qt;
  }
  return QMessageBox::NoButton;
}

// The buttons of a box's button set, in the platform's order.
std::vector<Button> ButtonsOf(UINT type) {
  std::vector<int> ids;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: ids = {IDOK, IDCANCEL}; break;
    case MB_ABORTRETRYIGNORE: ids = {IDABORT, IDRETRY, IDIGNORE}; break;
    case MB_YESNOCANCEL: ids = {IDYES, IDNO, IDCANCEL}; break;
    case MB_YESNO: ids = {IDYES, IDNO}; break;
    case MB_RETRYCANCEL: ids = {IDRETRY, IDCANCEL}; break;
    default: ids = {IDOK}; break;
  }
  std::vector<Button> out;
  for (const int id : ids) out.push_back({QtButtonOf(id), id});
  return out;
}

int QtMessageBox(const kvwin32::MessageBoxRequest& r) {
  QMessageBox box;
  box.setWindowTitle(ToQ(String(r.caption)));
  box.setText(ToQ(String(r.text)));
  switch (r.type & MB_ICONMASK) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  const std::vector<Button> buttons = ButtonsOf(r.type);
  QMessageBox::StandardButtons set;
  for (const auto& b : buttons) set |= b.qt;
  box.setStandardButtons(set);
  const std::size_t def = (r.type & MB_DEFMASK) >> 8;
  box.setDefaultButton(buttons[def < buttons.size() ? def : 0].qt);
  const auto pressed = box.exec();
  for (const auto& b : buttons) {
    if (b.qt == pressed) return b.id;
  }
  return kvwin32::DefaultMessageBoxAnswer(r.type);
}

// Shows the box on the GUI thread; a box asked for on another thread is shown by the GUI thread while
// the asking thread waits.
int ShowBoxOnGuiThread(const kvwin32::MessageBoxRequest& r) {
  auto* app = QCoreApplication::instance();
  if (QThread::currentThread() == app->thread()) return QtMessageBox(r);
  int answer = kvwin32::DefaultMessageBoxAnswer(r.type);
  QMetaObject::invokeMethod(app, [&] { answer = QtMessageBox(r); }, Qt::BlockingQueuedConnection);
  return answer;
}

std::atomic<int> g_autoCloseModals{0};

}  // namespace

kvwin32::MessageBoxHandler ToolkitMessageBoxPresenter() { return ShowBoxOnGuiThread; }

QAbstractButton* MessageBoxButton(int id) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  const auto which = QtButtonOf(id);
  return box && which != QMessageBox::NoButton ? box->button(which) : nullptr;
}

bool PressMessageBoxButton(int id) {
  QAbstractButton* button = MessageBoxButton(id);
  if (!button) return false;
  button->click();
  return true;
}

bool ModalAutoClose() { return g_autoCloseModals.load() > 0; }
void SetModalAutoClose(bool on) { g_autoCloseModals += on ? 1 : -1; }

ModalHook CurrentModalHook() { return ModalHookSlot(); }
void SetModalHook(ModalHook hook) { ModalHookSlot() = std::move(hook); }
HaltHook CurrentHaltHook() { return HaltHookSlot(); }
void SetHaltHook(HaltHook hook) { HaltHookSlot() = std::move(hook); }

void EnsureToolkit() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "korvanta";
  static char* argv[] = {name, nullptr};
  // Kept for the life of the program: widgets may outlive any scope that would own it.
  new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    kvwin32::SetQueueWakeHandler([dispatcher] { dispatcher->wakeUp(); });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, ServeBeforeBlocking);
    // GetMessage on this thread waits in the toolkit's loop, so that windows are drawn meanwhile.
    kvwin32::SetQueuePump([] {
      OwnWait wait;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
  }
  WatchToolkitWindows();
  // A real desktop shows message boxes; the offscreen platform of the tests answers them by default.
  if (QGuiApplication::platformName() != "offscreen") kvwin32::SetMessageBoxPresenter(ShowBoxOnGuiThread);
  InstallFonts();
  InstallPictureSaver();
  InstallDrawingFlush();
  ConnectDesktop();
}

void HandleCurrentException(TObject* sender) { Application->HandleException(sender); }

}  // namespace kvvcl::detail

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() = default;

void TApplication::Initialize() { kvvcl::detail::EnsureToolkit(); }

HWND TApplication::GetHandle() {
  if (!handle_) {
    handle_ = kvwin32::CreateLocalWindow("TApplication", GetTitle().str(), [](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
  }
  return handle_;
}

String TApplication::GetExeName() const {
  if (!exeName_.IsEmpty()) return exeName_;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? String() : String(self.string());
}

void TApplication::AddPendingCreate(TCustomForm* form) {
  pendingCreates_.push_back(form);
  // Wakes a loop that waits, so the next turn comes.
  PostMessageA(GetHandle(), WM_NULL, 0, 0);
}
void TApplication::RemovePendingCreate(TCustomForm* form) { std::erase(pendingCreates_, form); }

void TApplication::FormCreated(TCustomForm* form) {
  std::erase(pendingCreates_, form);
  if (!mainForm_ && form->GetOwner() == this) mainForm_ = form;
  form->AfterConstruction();
}

void TApplication::QueueRelease(TCustomForm* form) {
  if (std::find(releases_.begin(), releases_.end(), form) == releases_.end()) releases_.push_back(form);
  PostMessageA(GetHandle(), WM_NULL, 0, 0);
}

void TApplication::FormDestroyed(TCustomForm* form) {
  std::erase(releases_, form);
  std::erase(pendingCreates_, form);
  if (mainForm_ == form) mainForm_ = nullptr;
}

bool TApplication::RunPending() {
  bool did = false;
  while (!pendingCreates_.empty()) {
    TCustomForm* form = pendingCreates_.front();
    pendingCreates_.erase(pendingCreates_.begin());
    form->AfterConstruction();
    did = true;
  }
  while (!releases_.empty()) {
    TCustomForm* form = releases_.front();
    releases_.erase(releases_.begin());
    form->Free();
    did = true;
  }
  return did;
}

bool TApplication::ProcessWaiting() {
  kvvcl::detail::EnsureToolkit();
  bool handled = false;
  // Bounded, so that a message that posts itself again cannot keep the caller here for ever.
  for (int round = 0; round < 100; ++round) {
    bool did = false;
    const std::uint64_t served = kvwin32::SentMessagesServed();
    try {
      did = RunPending();
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      did = kvvcl::detail::DispatchWaiting() || did;
      // A message another thread sent runs while the queue is peeked, and is no posted one; it counts
      // as handled all the same (it may have ended the caller's modal loop).
      did = kvwin32::SentMessagesServed() != served || did;
    } catch (...) {
      HandleException(this);
      did = true;
    }
    if (!did) return handled;
    handled = true;
  }
  return handled;
}

void TApplication::ProcessMessages() { ProcessWaiting(); }

void TApplication::HandleMessage() {
  // A message handled here may have changed what the caller's loop waits for (a modal result): it
  // looks again before anything waits, even when the message came while the toolkit's events ran.
  if (ProcessWaiting() || terminated_) return;
  if (kvwin32::QueueHasMessages()) return;
  kvvcl::detail::OwnWait wait;
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TApplication::Run() {
  kvvcl::detail::EnsureToolkit();
  if (!terminated_ && mainForm_ && showMainForm_) mainForm_->Show();
  while (!terminated_) {
    try {
      HandleMessage();
    } catch (...) {
      HandleException(this);
    }
  }
}

void TApplication::Terminate() { terminated_ = true; }

void TApplication::Reset() {
  releases_.clear();
  pendingCreates_.clear();
  DestroyComponents();
  while (Screen->GetFormCount() > 0) Screen->GetForm(Screen->GetFormCount() - 1)->Free();
  mainForm_ = nullptr;
  terminated_ = false;
  showMainForm_ = true;
  title_ = String();
  exeName_ = String();
  OnException = nullptr;
  Screen->SetCursor(crDefault);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

int TApplication::MessageBox(const String& Text, const String& Caption, int Flags) {
  HWND owner = mainForm_ ? mainForm_->GetHandle() : nullptr;
  return MessageBoxA(owner, Text.c_str(), Caption.c_str(), static_cast<UINT>(Flags));
}

void TApplication::ShowException(const Exception* E) {
  String text = E ? E->Message : String();
  if (!text.IsEmpty() && text[text.Length()] != '.') text += ".";
  String title = GetTitle();
  if (title.IsEmpty()) {
    title = ExtractFileName(GetExeName());
    if (const int dot = title.Pos("."); dot > 0) title = title.SubString(1, dot - 1);
  }
  MessageBox(text, title, MB_OK | MB_ICONSTOP);
}

void TApplication::HandleException(TObject* Sender) {
  auto report = [&](Exception& e) {
    if (OnException) {
      OnException(Sender, &e);
    } else {
      ShowException(&e);
    }
  };
  try {
    throw;
  } catch (EAbort&) {
  } catch (Exception& e) {
    report(e);
  } catch (std::exception& e) {
    Exception wrapped(e.what());
    report(wrapped);
  } catch (...) {
    Exception wrapped("Unknown exception");
    report(wrapped);
  }
}

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

// The primary monitor of the display the Win32 layer reports: the desktop's screens, or a configured set.
int TScreen::GetWidth() const {
  kvvcl::detail::EnsureToolkit();
  return GetSystemMetrics(SM_CXSCREEN);
}

int TScreen::GetHeight() const {
  kvvcl::detail::EnsureToolkit();
  return GetSystemMetrics(SM_CYSCREEN);
}

void TScreen::SetCursor(const TCursor& v) {
  if (v == cursor_) return;
  kvvcl::detail::EnsureToolkit();
  if (cursor_ != crDefault) QGuiApplication::restoreOverrideCursor();
  cursor_ = v;
  if (cursor_ != crDefault) QGuiApplication::setOverrideCursor(QCursor(kvvcl::detail::ToQCursor(cursor_)));
}

int TScreen::GetFormCount() const { return static_cast<int>(forms_.size()); }

TCustomForm* TScreen::GetForm(int index) const {
  if (index < 0 || index >= GetFormCount()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return forms_[static_cast<std::size_t>(index)];
}

void TScreen::AddForm(TCustomForm* form) { forms_.push_back(form); }
void TScreen::RemoveForm(TCustomForm* form) { std::erase(forms_, form); }

void Halt(int ExitCode) {
  if (auto hook = kvvcl::detail::CurrentHaltHook()) {
    hook(ExitCode);
    Application->Terminate();
    return;
  }
  ExitProcess(static_cast<UINT>(ExitCode));
}
