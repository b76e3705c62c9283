// Forms, the application and the screen.
//
// A form's OnCreate runs once construction is over: Application->CreateForm runs it right after the
// constructor; a form made with `new` gets it at its first Show or ShowModal, or at the next turn of
// the message loop, whichever comes first (AfterConstruction runs it at once when called directly).
#pragma once

#include <functional>

#include "vcl/controls.h"

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = kvvcl::Closure<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = kvvcl::Closure<void(TObject* Sender, bool& CanClose)>;

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = IDOK;
constexpr TModalResult mrCancel = IDCANCEL;
constexpr TModalResult mrAbort = IDABORT;
constexpr TModalResult mrRetry = IDRETRY;
constexpr TModalResult mrIgnore = IDIGNORE;
constexpr TModalResult mrYes = IDYES;
constexpr TModalResult mrNo = IDNO;
constexpr TModalResult mrAll = mrNo + 1;
constexpr TModalResult mrNoToAll = mrAll + 1;
constexpr TModalResult mrYesToAll = mrNoToAll + 1;
constexpr TModalResult mrClose = mrYesToAll + 1;

enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = kvvcl::Set<TBorderIcon>;
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };

// What CreateParams may change before the window is made: its style decides the window's frame
// (WS_POPUP without WS_CAPTION: no frame).
struct TCreateParams {
  String Caption;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = nullptr;
};

class TCustomForm : public TWinControl {
  VCL_DECLARE_CLASS(TCustomForm, TWinControl)
 public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  TCanvas* GetCanvas() const { return canvas_; }
  TModalResult GetModalResult() const { return modalResult_; }
  void SetModalResult(const TModalResult& v) { modalResult_ = v; }
  TFormBorderStyle GetBorderStyle() const { return borderStyle_; }
  void SetBorderStyle(const TFormBorderStyle& v);
  TBorderIcons GetBorderIcons() const { return borderIcons_; }
  void SetBorderIcons(const TBorderIcons& v);
  TFormStyle GetFormStyle() const { return formStyle_; }
  void SetFormStyle(const TFormStyle& v);
  TWindowState GetWindowState() const;
  void SetWindowState(const TWindowState& v);
  TPosition GetPosition() const { return position_; }
  void SetPosition(const TPosition& v) { position_ = v; }
  bool GetKeyPreview() const { return keyPreview_; }
  void SetKeyPreview(const bool& v) { keyPreview_ = v; }
  TWinControl* GetActiveControl() const { return activeControl_; }
  void SetActiveControl(TWinControl* const& v);
  bool GetModal() const { return modal_; }
  int GetClientWidth() const override;
  void SetClientWidth(const int& v) override;
  int GetClientHeight() const override;
  void SetClientHeight(const int& v) override;
  void SetVisible(const bool& v) override;
  void SetBounds(int left, int top, int width, int height) override;
  bool GetShowing() const override;

  kvvcl::Property<TCustomForm, TCanvas*, &TCustomForm::GetCanvas> Canvas{this};
  kvvcl::Property<TCustomForm, TModalResult, &TCustomForm::GetModalResult, &TCustomForm::SetModalResult> ModalResult{this};
  kvvcl::Property<TCustomForm, TFormBorderStyle, &TCustomForm::GetBorderStyle, &TCustomForm::SetBorderStyle> BorderStyle{this};
  kvvcl::Property<TCustomForm, TBorderIcons, &TCustomForm::GetBorderIcons, &TCustomForm::SetBorderIcons> BorderIcons{this};
  kvvcl::Property<TCustomForm, TFormStyle, &TCustomForm::GetFormStyle, &TCustomForm::SetFormStyle> FormStyle{this};
  kvvcl::Property<TCustomForm, TWindowState, &TCustomForm::GetWindowState, &TCustomForm::SetWindowState> WindowState{this};
  kvvcl::Property<TCustomForm, TPosition, &TCustomForm::GetPosition, &TCustomForm::SetPosition> Position{this};
  kvvcl::Property<TCustomForm, bool, &TCustomForm::GetKeyPreview, &TCustomForm::SetKeyPreview> KeyPreview{this};
  kvvcl::Property<TCustomForm, TWinControl*, &TCustomForm::GetActiveControl, &TCustomForm::SetActiveControl> ActiveControl{this};
  kvvcl::Property<TCustomForm, bool, &TCustomForm::GetModal> Modal{this};

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnPaint;
  TNotifyEvent OnActivate;

  void Show();
  // Shows the form modal to the others and runs a message loop until ModalResult is set (Close sets
  // mrCancel); returns ModalResult. The screen's cursor is set to the default meanwhile and restored.
  TModalResult ShowModal();
  // Closes as the platform does: a modal form ends its loop; otherwise OnClose decides (default: hide;
  // the main form's close ends the application).
  void Close();
  void Hide() { SetVisible(false); }
  // Destroys the form at the next turn of the message loop.
  void Release();
  void BringToFront();
  bool CloseQuery();

  virtual void CreateParams(TCreateParams& Params);
  String WindowTitle() const override { return GetText(); }
  void DefaultHandler(void* Message) override;

  // For the layer.
  void DoKeyDown(WORD& key, TShiftState shift) override;
  void DoKeyPress(char& key) override;
  void DoPaint();
  void DoResize() override;
  void UserClose();
  bool CreatePending() const { return !created_; }
  void TextChanged() override;
  // The form's canvas writes in the form's font.
  void FontChanged() override;
  // Topmost or not, as SetWindowPos places the window (FormStyle stays as it is).
  void SetTopMost(bool topMost);

 protected:
  // A form's window is a top-level window: other programs find it and reach its message map.
  HWND CreateWindowHandle() override;

 private:
  void ApplyWindowFlags();
  void PlaceOnShow();
  // Maximised, the form covers its monitor as the Win32 layer's monitors give it (not the toolkit's
  // idea of the screen, which on the offscreen platform is 800 x 600); restored, it gets its place back.
  void ShowMaximizedOnMonitor();
  void RestoreNormalBounds();

  TCanvas* canvas_;
  TModalResult modalResult_ = mrNone;
  TFormBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
  TFormStyle formStyle_ = fsNormal;
  TWindowState windowState_ = wsNormal;
  TPosition position_ = poDesigned;
  bool keyPreview_ = false;
  TWinControl* activeControl_ = nullptr;
  bool created_ = false;
  bool destroyFired_ = false;
  bool modal_ = false;
  bool paramsApplied_ = false;
  bool placed_ = false;
  bool topMost_ = false;
  bool maximized_ = false;
  bool showFiring_ = false;  // OnShow runs: the form counts as visible to a nested show
  TRect normalBounds_;  // the place before the form was maximised
  TCreateParams params_;
};

class TForm : public TCustomForm {
  VCL_DECLARE_CLASS(TForm, TCustomForm)
 public:
  explicit TForm(TComponent* AOwner) : TCustomForm(AOwner) {}
};

using TExceptionEvent = kvvcl::Closure<void(TObject* Sender, Exception* E)>;

class TApplication : public TComponent {
  VCL_DECLARE_CLASS(TApplication, TComponent)
 public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  void Initialize();
  template <class T>
  void CreateForm(T*& Reference) {
    T* form = new T(this);
    Reference = form;
    FormCreated(form);
  }
  template <class T>
  void CreateForm(T** Reference) {
    CreateForm(*Reference);
  }
  // Shows the main form and runs the message loop until Terminate.
  void Run();
  void Terminate();
  // Handles everything that waits (messages, the toolkit's events, forms to release) and returns.
  void ProcessMessages();
  // Handles what waits, or waits for something to handle.
  void HandleMessage();
  int MessageBox(const String& Text, const String& Caption, int Flags = MB_OK);
  // The application's exception box: the message, caption the title, a stop icon.
  void ShowException(const Exception* E);
  // Called inside a catch block: passes the exception to OnException, else ShowException; EAbort is quiet.
  void HandleException(TObject* Sender);

  String GetTitle() const { return title_; }
  void SetTitle(const String& v) { title_ = v; }
  bool GetTerminated() const { return terminated_; }
  TCustomForm* GetMainForm() const { return mainForm_; }
  String GetExeName() const;
  void SetExeName(const String& v) { exeName_ = v; }
  bool GetShowMainForm() const { return showMainForm_; }
  void SetShowMainForm(const bool& v) { showMainForm_ = v; }

  kvvcl::Property<TApplication, String, &TApplication::GetTitle, &TApplication::SetTitle> Title{this};
  kvvcl::Property<TApplication, bool, &TApplication::GetTerminated> Terminated{this};
  kvvcl::Property<TApplication, TCustomForm*, &TApplication::GetMainForm> MainForm{this};
  // The program's path; a program or a test may set it (SetExeName), as the folder of language files
  // and INI files beside the program follows from it.
  kvvcl::Property<TApplication, String, &TApplication::GetExeName> ExeName{this};
  kvvcl::Property<TApplication, bool, &TApplication::GetShowMainForm, &TApplication::SetShowMainForm> ShowMainForm{this};

  TExceptionEvent OnException;

  // For the layer.
  void FormCreated(TCustomForm* form);
  void QueueRelease(TCustomForm* form);
  void FormDestroyed(TCustomForm* form);
  void AddPendingCreate(TCustomForm* form);
  void RemovePendingCreate(TCustomForm* form);
  HWND GetHandle();
  // Destroys every form and owned component and gives the application its first state back.
  void Reset();

 private:
  bool RunPending();
  // Handles what waits (see ProcessMessages); true when there was anything.
  bool ProcessWaiting();
  String title_;
  String exeName_;
  bool terminated_ = false;
  bool showMainForm_ = true;
  TCustomForm* mainForm_ = nullptr;
  std::vector<TCustomForm*> releases_;
  std::vector<TCustomForm*> pendingCreates_;
  HWND handle_ = nullptr;
};

class TScreen : public TComponent {
  VCL_DECLARE_CLASS(TScreen, TComponent)
 public:
  explicit TScreen(TComponent* AOwner);
  int GetWidth() const;
  int GetHeight() const;
  TCursor GetCursor() const { return cursor_; }
  void SetCursor(const TCursor& v);
  int GetFormCount() const;
  TCustomForm* GetForm(int index) const;

  kvvcl::Property<TScreen, int, &TScreen::GetWidth> Width{this};
  kvvcl::Property<TScreen, int, &TScreen::GetHeight> Height{this};
  kvvcl::Property<TScreen, TCursor, &TScreen::GetCursor, &TScreen::SetCursor> Cursor{this};
  kvvcl::Property<TScreen, int, &TScreen::GetFormCount> FormCount{this};
  kvvcl::IndexedProperty<TScreen, TCustomForm*, int, &TScreen::GetForm> Forms{this};

  // For the layer.
  void AddForm(TCustomForm* form);
  void RemoveForm(TCustomForm* form);

 private:
  TCursor cursor_ = crDefault;
  std::vector<TCustomForm*> forms_;
};

extern TApplication* Application;
extern TScreen* Screen;

// Ends the program with an exit code at once (ExitProcess: threads still running do not matter, no
// static object is destroyed under them). In a test (kvvcl::test::ScopedHalt) the code is recorded, the
// application is told to terminate, and Halt returns to its caller.
void Halt(int ExitCode);
