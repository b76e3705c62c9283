/*
 * Tests the life of forms. It covers when OnCreate, OnShow and a tab's OnShow run, how owners keep
 * and delete components, the class chain, and how a form is closed. It also covers modal loops
 * answered by hooks, message maps reached by posted, sent and cross-thread messages, exceptions
 * passed to the application, and Halt. The last tests cover keys and mouse input, inherited fonts,
 * property operators and bounds. TLoggingForm and TCounted write what happens into a log, and each
 * test compares that log with the order it expects. FormsTest clears the shared g_log before each
 * test.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vcl_fixture.h"

namespace {

// Written by TLoggingForm's handlers and destructor; it is shared by every test and is cleared
// only in FormsTest::SetUp.
std::vector<std::string> g_log;

class TLoggingForm : public TForm {
 public:
  explicit TLoggingForm(TComponent* Owner) : TForm(Owner) {
    // The handlers are bound in the constructor, so OnCreate can only be seen if it runs after
    // they are set.
    OnCreate = {this, &TLoggingForm::FormCreate};
    OnShow = {this, &TLoggingForm::FormShow};
    OnDestroy = {this, &TLoggingForm::FormDestroy};
    PageControl1 = new TPageControl(this);
    PageControl1->Parent = this;
    DeviceTabSheet = new TTabSheet(this);
    DeviceTabSheet->PageControl = PageControl1;
    DeviceTabSheet->OnShow = {this, &TLoggingForm::DeviceTabSheetShow};
    AboutTabSheet = new TTabSheet(this);
    AboutTabSheet->PageControl = PageControl1;
    AboutTabSheet->OnShow = {this, &TLoggingForm::AboutTabSheetShow};
    // Page 0 is the active page, so DeviceTabSheet's OnShow is the one that fires when the form is
    // first shown.
    PageControl1->ActivePageIndex = 0;
    g_log.push_back("constructor done");
    // built is set last, so FormCreate logs "too early" if OnCreate fires from inside the
    // constructor.
    built = true;
  }
  ~TLoggingForm() override { g_log.push_back("destructor"); }

  void FormCreate(TObject*) { g_log.push_back(built ? "OnCreate after construction" : "OnCreate too early"); }
  void FormShow(TObject*) { g_log.push_back("OnShow"); }
  void FormDestroy(TObject*) { g_log.push_back("OnDestroy"); }
  void DeviceTabSheetShow(TObject*) { g_log.push_back("DeviceTabSheetShow"); }
  void AboutTabSheetShow(TObject*) { g_log.push_back("AboutTabSheetShow"); }

  TPageControl* PageControl1;
  TTabSheet* DeviceTabSheet;
  TTabSheet* AboutTabSheet;
  bool built = false;
};

class FormsTest : public VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    g_log.clear();
  }
};

TEST_F(FormsTest, CreateFormRunsOnCreateAfterTheConstructorAndMakesTheMainForm) {
  TLoggingForm* MainForm = nullptr;
  // CreateForm takes either a pointer reference or a pointer to a pointer. The first form it
  // creates becomes MainForm, and neither form is shown.
  Application->CreateForm(MainForm);
  TLoggingForm* second = nullptr;
  Application->CreateForm(&second);
  EXPECT_EQ(Application->MainForm.Get(), MainForm);
  const std::vector<std::string> expected{"constructor done", "OnCreate after construction", "constructor done",
                                          "OnCreate after construction"};
  EXPECT_EQ(g_log, expected);
  EXPECT_FALSE(MainForm->Visible);
}

TEST_F(FormsTest, FormMadeWithNewGetsOnCreateBeforeItsFirstShow) {
  // new alone does not run OnCreate. The first Show runs it, then OnShow, then the active page's
  // OnShow.
  auto* form = new TLoggingForm(Application);
  EXPECT_EQ(g_log.back(), "constructor done");
  form->Show();
  const std::vector<std::string> expected{"constructor done", "OnCreate after construction", "OnShow", "DeviceTabSheetShow"};
  EXPECT_EQ(g_log, expected);
}

TEST_F(FormsTest, FormMadeWithNewGetsOnCreateAtTheNextTurnOfTheLoop) {
  // Without a Show, OnCreate runs at the next turn of the message loop.
  new TLoggingForm(Application);
  Application->ProcessMessages();
  EXPECT_EQ(g_log.back(), "OnCreate after construction");
}

TEST_F(FormsTest, TabSheetShowRunsWhenItsPageBecomesVisible) {
  auto* form = new TLoggingForm(Application);
  // Choosing the page before the form is shown fires nothing; Show then runs that page's OnShow.
  form->PageControl1->ActivePage = form->AboutTabSheet;
  EXPECT_EQ(g_log.back(), "constructor done");
  form->Show();
  EXPECT_EQ(g_log.back(), "AboutTabSheetShow");
  form->PageControl1->ActivePageIndex = 0;
  EXPECT_EQ(g_log.back(), "DeviceTabSheetShow");
  g_log.clear();
  // Choosing the page that is already active logs nothing. Hiding a tab takes it out of the tab
  // numbering, so its TabIndex becomes -1.
  form->PageControl1->ActivePageIndex = 0;
  form->AboutTabSheet->TabVisible = false;
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(form->AboutTabSheet->TabIndex, -1);
  int changes = 0;
  form->PageControl1->OnChange = [&](TObject*) { ++changes; };
  // Selecting index 1 while About is hidden leaves page 0 active; once About is visible, the same
  // selection picks it and fires OnChange once.
  kvvcl::test::UserSelectPage(form->PageControl1, 1);
  EXPECT_EQ(form->PageControl1->ActivePageIndex, 0);
  form->AboutTabSheet->TabVisible = true;
  kvvcl::test::UserSelectPage(form->PageControl1, 1);
  EXPECT_EQ(form->PageControl1->ActivePage.Get(), form->AboutTabSheet);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(g_log.back(), "AboutTabSheetShow");
}

class TCounted : public TComponent {
 public:
  // Records its name in the caller's vector when destroyed; log_ is a reference, so the vector
  // must outlive the component.
  TCounted(TComponent* owner, std::vector<std::string>& log, std::string name)
      : TComponent(owner), log_(log), name_(std::move(name)) {}
  ~TCounted() override { log_.push_back(name_); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

TEST_F(FormsTest, OwnerKeepsComponentsInCreationOrderAndDeletesThem) {
  std::vector<std::string> deleted;
  auto* owner = new TComponent(nullptr);
  auto* a = new TCounted(owner, deleted, "a");
  auto* b = new TCounted(owner, deleted, "b");
  auto* c = new TCounted(owner, deleted, "c");
  a->Name = "First";
  ASSERT_EQ(owner->ComponentCount, 3);
  EXPECT_EQ(owner->Components[0].Get(), a);
  EXPECT_EQ(owner->Components[2].Get(), c);
  // FindComponent matches "first" to the Name "First", so the lookup ignores case.
  EXPECT_EQ(owner->FindComponent("first"), a);
  EXPECT_EQ(b->ComponentIndex, 1);
  // Deleting b takes it out of its owner's list. Deleting the owner then destroys c before a, the
  // reverse of creation order.
  delete b;
  EXPECT_EQ(owner->ComponentCount, 2);
  EXPECT_EQ(b == nullptr, false);
  delete owner;
  const std::vector<std::string> expected{"b", "c", "a"};
  EXPECT_EQ(deleted, expected);
}

TEST_F(FormsTest, FormDestroysItsControlsAndRunsOnDestroyFirst) {
  TLoggingForm* form = nullptr;
  Application->CreateForm(form);
  auto* box = new TCheckBox(form);
  box->Parent = form->DeviceTabSheet;
  int clicks = 0;
  box->OnClick = [&](TObject*) { ++clicks; };
  // Free runs OnDestroy before the destructor. The check box owned by the form goes with it,
  // unclicked. The application loses its only component, and MainForm goes back to null.
  form->Free();
  EXPECT_EQ(g_log[g_log.size() - 2], "OnDestroy");
  EXPECT_EQ(g_log.back(), "destructor");
  EXPECT_EQ(Application->ComponentCount, 0);
  EXPECT_EQ(Application->MainForm.Get(), nullptr);
  EXPECT_EQ(clicks, 0);
}

TEST_F(FormsTest, ClassChainIsWalkedByName) {
  auto* form = new TLoggingForm(Application);
  auto* box = new TCheckBox(form);
  auto* item = new TMenuItem(form);
  EXPECT_EQ(box->ClassName(), "TCheckBox");
  std::vector<std::string> chain;
  // The chain is walked from the object's class up through ClassParent until it returns null.
  for (TClass c = box->ClassType(); c; c = c->ClassParent()) chain.push_back(c->ClassName().str());
  const std::vector<std::string> expected{"TCheckBox", "TWinControl", "TControl", "TComponent", "TPersistent", "TObject"};
  EXPECT_EQ(chain, expected);
  EXPECT_TRUE(box->InheritsFrom("TControl"));
  EXPECT_FALSE(item->InheritsFrom("TControl"));
  EXPECT_TRUE(item->InheritsFrom("TMenuItem"));
  EXPECT_EQ(form->ClassName(), "TLoggingForm");
  EXPECT_EQ(form->ClassParent()->ClassName(), "TForm");
  EXPECT_TRUE(form->InheritsFrom("TControl"));
  EXPECT_TRUE(form->InheritsFrom(TCustomForm::StaticClass()));
}

TEST_F(FormsTest, ShowingAFormAgainFromItsOnShowRunsOnShowOnce) {
  auto* form = new TForm(Application);
  int shows = 0;
  form->OnShow = [&](TObject*) {
    ++shows;
    // A Show from inside OnShow does not run OnShow again. SetWindowPos from inside it moves and
    // sizes the form, which the properties then read.
    form->Show();
    SetWindowPos(form->Handle, HWND_TOPMOST, 10, 20, 300, 200, SWP_SHOWWINDOW);
  };
  form->Show();
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(form->Visible);
  EXPECT_EQ(form->Left, 10);
  EXPECT_EQ(form->Width, 300);
  // After Hide, the next Show runs OnShow again.
  form->Hide();
  form->Show();
  EXPECT_EQ(shows, 2);
}

TEST_F(FormsTest, CloseHidesASecondaryFormAndEndsTheApplicationForTheMainForm) {
  TLoggingForm* main = nullptr;
  Application->CreateForm(main);
  auto* other = new TForm(Application);
  int closes = 0;
  // A secondary form reaches OnClose with caHide, which hides it and leaves the application
  // running.
  other->OnClose = [&](TObject*, TCloseAction& action) {
    ++closes;
    EXPECT_EQ(action, caHide);
  };
  other->Show();
  kvvcl::test::UserClose(other);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(other->Visible);
  EXPECT_FALSE(Application->Terminated);
  // caFree does not free the form in Close itself: the form stays among the application's
  // components until ProcessMessages.
  other->OnClose = [](TObject*, TCloseAction& action) { action = caFree; };
  other->Close();
  EXPECT_EQ(Application->ComponentCount, 2);
  Application->ProcessMessages();
  EXPECT_EQ(Application->ComponentCount, 1);
  main->Show();
  // Closing the main form terminates the application.
  main->Close();
  EXPECT_TRUE(Application->Terminated);
}

TEST_F(FormsTest, ModalLoopEndsWithTheResultTheHookGives) {
  auto* dialog = new TForm(Application);
  auto* ok = new TButton(dialog);
  ok->Parent = dialog;
  ok->ModalResult = mrOk;
  Screen->Cursor = crHourGlass;
  TCursor cursorInside = crNone;
  // The hook runs once the dialog is up as a modal form. Clicking the button whose ModalResult is
  // mrOk ends the loop with that result.
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& form) {
    EXPECT_EQ(&form, dialog);
    EXPECT_TRUE(form.Visible);
    EXPECT_TRUE(form.Modal);
    cursorInside = Screen->Cursor;
    kvvcl::test::UserClick(ok);
  });
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  // The screen cursor reads crDefault inside the modal loop and is restored to the hourglass
  // afterwards.
  EXPECT_EQ(cursorInside, crDefault);
  EXPECT_EQ(Screen->Cursor, crHourGlass);
  EXPECT_FALSE(dialog->Visible);
  EXPECT_FALSE(dialog->Modal);
}

TEST_F(FormsTest, ModalFormClosedFromAPostedMessageOrLeftOpen) {
  auto* dialog = new TForm(Application);
  {
    // A posted WM_CLOSE ends the modal loop with mrCancel.
    kvvcl::test::ScopedModalHook hook([&](TCustomForm& form) { PostMessageA(form.Handle, WM_CLOSE, 0, 0); });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
  }
  {
    // A hook that does nothing leaves the form open, and it is then closed with mrCancel.
    kvvcl::test::ScopedModalHook hook([](TCustomForm&) {});
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
  }
  {
    kvvcl::test::ScopedModalAutoClose autoClose;
    auto* ok = new TButton(dialog);
    ok->Parent = dialog;
    ok->ModalResult = mrOk;
    // This message is already queued when ShowModal starts. The loop still ends with the result of
    // the click made from OnShow.
    PostMessageA(dialog->Handle, WM_USER, 0, 0);
    dialog->OnShow = [ok](TObject*) { kvvcl::test::UserClick(ok); };
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    dialog->OnShow = nullptr;
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
  }
  {
    // OnClose may keep a modal form open; the hook's form is then closed as one left open.
    int closes = 0;
    // The first close is refused with caNone, so the hook's mrYes does not end the loop. The form
    // is then closed as one left open, the second OnClose hides it, and the result is mrCancel.
    dialog->OnClose = [&](TObject*, TCloseAction& action) { action = ++closes == 1 ? caNone : caHide; };
    kvvcl::test::ScopedModalHook hook([&](TCustomForm& form) { form.ModalResult = mrYes; });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    EXPECT_EQ(closes, 2);
  }
}

TEST_F(FormsTest, NestedModalWindowsAndMessageBoxesAreAnswered) {
  auto* outer = new TForm(Application);
  auto* inner = new TForm(outer);
  int answer = 0;
  // Message boxes are answered IDYES when their caption is "Logout" and IDNO otherwise.
  kvwin32::ScopedMessageBoxHook boxes([](const kvwin32::MessageBoxRequest& r) { return r.caption == "Logout" ? IDYES : IDNO; });
  // The hook runs for each modal form, including the one opened from inside it. inner gets
  // mrAbort; outer runs inner's modal loop and a message box before it gets mrOk.
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& form) {
    if (&form == outer) {
      EXPECT_EQ(inner->ShowModal(), mrAbort);
      answer = Application->MessageBox("Logout now?", "Logout", MB_YESNO);
      form.ModalResult = mrOk;
    } else {
      form.ModalResult = mrAbort;
    }
  });
  EXPECT_EQ(outer->ShowModal(), mrOk);
  EXPECT_EQ(answer, IDYES);
}

// mapped records the messages that the message map routes to a handler. seenByWndProc records
// every message that passes through WndProc.
class TMessageForm : public TForm {
 public:
  explicit TMessageForm(TComponent* Owner) : TForm(Owner) {}

  std::vector<UINT> mapped;
  std::vector<UINT> seenByWndProc;
  WPARAM lastWParam = 0;

  void WMDeviceChange(TMessage& Message) {
    mapped.push_back(Message.Msg);
    lastWParam = Message.WParam;
  }
  void WMInstallFinished(TMessage& Message) {
    mapped.push_back(Message.Msg);
    // Result becomes the value SendMessageA returns to its caller.
    Message.Result = 5;
  }
  void WndProc(TMessage& Message) override {
    seenByWndProc.push_back(Message.Msg);
    TForm::WndProc(Message);
  }

  BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_DEVICECHANGE, TMessage, WMDeviceChange)
    VCL_MESSAGE_HANDLER(WM_USER + 1075, TMessage, WMInstallFinished)
  END_MESSAGE_MAP(TForm)
};

TEST_F(FormsTest, PostedAndSentMessagesReachTheMessageMap) {
  auto* form = new TMessageForm(Application);
  // A posted message waits in the queue and reaches the map only when ProcessMessages runs.
  ASSERT_TRUE(PostMessageA(form->Handle, WM_DEVICECHANGE, 0x8000, 0));
  EXPECT_TRUE(form->mapped.empty());
  Application->ProcessMessages();
  ASSERT_EQ(form->mapped, std::vector<UINT>{WM_DEVICECHANGE});
  EXPECT_EQ(form->lastWParam, 0x8000u);
  EXPECT_EQ(SendMessageA(form->Handle, WM_USER + 1075, 0, 0), 5);
  // WM_DISPLAYCHANGE has no map entry: it reaches WndProc, but mapped stays at two entries.
  SendMessageA(form->Handle, WM_DISPLAYCHANGE, 0, 0);
  EXPECT_EQ(form->seenByWndProc.back(), static_cast<UINT>(WM_DISPLAYCHANGE));
  EXPECT_EQ(form->mapped.size(), 2u);
  // The window class is registered under the VCL class name, so FindWindowA finds it by
  // "TMessageForm".
  EXPECT_EQ(FindWindowA("TMessageForm", nullptr), form->Handle.Get());
}

TEST_F(FormsTest, MessagesPostedFromAWorkerThreadRunOnTheGuiThread) {
  auto* form = new TMessageForm(Application);
  HWND handle = form->Handle;
  // The worker is joined before the loop runs, so the message is handled on the test thread by
  // ProcessMessages.
  std::thread worker([handle] { PostMessageA(handle, WM_DEVICECHANGE, 0x8004, 0); });
  worker.join();
  Application->ProcessMessages();
  ASSERT_EQ(form->mapped.size(), 1u);
  EXPECT_EQ(form->lastWParam, 0x8004u);
}

TEST_F(FormsTest, AWorkerSendsToAFormWhileTheLoopWaits) {
  auto* form = new TMessageForm(Application);
  HWND handle = form->Handle;
  std::atomic<LRESULT> result{0};
  std::atomic<bool> done{false};
  // SendMessageA blocks the worker until HandleMessage on this thread runs the handler. The posted
  // WM_NULL wakes HandleMessage once more after done is set, so the loop can see done and stop.
  std::thread worker([&] {
    result = SendMessageA(handle, WM_USER + 1075, 0, 0);
    done = true;
    PostMessageA(handle, WM_NULL, 0, 0);
  });
  while (!done) Application->HandleMessage();
  worker.join();
  EXPECT_EQ(result, 5);
}

TEST_F(FormsTest, MessageToADestroyedFormIsDropped) {
  auto* form = new TMessageForm(Application);
  HWND handle = form->Handle;
  // The posted message is still queued when the form is freed; ProcessMessages must drop it and
  // not reach the freed form.
  PostMessageA(handle, WM_DEVICECHANGE, 0, 0);
  form->Free();
  Application->ProcessMessages();
  EXPECT_FALSE(IsWindow(handle));
}

TEST_F(FormsTest, RunShowsTheMainFormAndReturnsWhenItCloses) {
  TMessageForm* main = nullptr;
  Application->CreateForm(main);
  // The queued WM_CLOSE closes the main form from within Run, which then returns with the
  // application terminated.
  PostMessageA(main->Handle, WM_CLOSE, 0, 0);
  Application->Run();
  EXPECT_TRUE(Application->Terminated);
  EXPECT_FALSE(main->Visible);
}

TEST_F(FormsTest, ExceptionsReachTheApplicationHandler) {
  std::vector<kvwin32::MessageBoxRequest> boxes;
  // With no OnException set, an exception from a click is shown in a message box. The box carries
  // the exception's message, the application Title as its caption, and MB_OK | MB_ICONSTOP.
  kvwin32::ScopedMessageBoxHook hook([&](const kvwin32::MessageBoxRequest& r) {
    boxes.push_back(r);
    return IDOK;
  });
  Application->Title = "Korvanta Control Panel";
  auto* form = new TForm(Application);
  auto* button = new TButton(form);
  button->Parent = form;
  button->OnClick = [](TObject*) { StrToInt("-timeout"); };
  kvvcl::test::UserClick(button);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "'-timeout' is not a valid integer value.");
  EXPECT_EQ(boxes[0].caption, "Korvanta Control Panel");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
  String seen;
  // Once OnException is set, it receives the exception and no box is shown.
  Application->OnException = [&](TObject*, Exception* e) { seen = e->ClassName(); };
  kvvcl::test::UserClick(button);
  EXPECT_EQ(seen, "EConvertError");
  EXPECT_EQ(boxes.size(), 1u);
  // Abort's exception reaches neither OnException nor a box, so seen stays empty.
  button->OnClick = [](TObject*) { Abort(); };
  seen = "";
  kvvcl::test::UserClick(button);
  EXPECT_EQ(seen, "");
}

TEST_F(FormsTest, ExceptionInOnCreateIsHandledAndCreationGoesOn) {
  int handled = 0;
  Application->OnException = [&](TObject*, Exception*) { ++handled; };
  class TFailing : public TForm {
   public:
    explicit TFailing(TComponent* Owner) : TForm(Owner) {
      // CreateForm hands the exception from OnCreate to OnException, and the form still becomes
      // MainForm.
      OnCreate = [](TObject*) { throw ERegistryException("Invalid data type for 'CustomID'"); };
    }
  };
  TFailing* form = nullptr;
  Application->CreateForm(form);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(Application->MainForm.Get(), form);
}

TEST_F(FormsTest, HaltIsObservedInATest) {
  // While halt is in scope, Halt records its exit code and terminates the application rather than
  // ending the process.
  kvvcl::test::ScopedHalt halt;
  Halt(27);
  EXPECT_EQ(halt.ExitCode(), 27);
  EXPECT_TRUE(Application->Terminated);
}

TEST_F(FormsTest, KeysAndMouseReachTheFormHandlers) {
  auto* form = new TForm(Application);
  std::vector<std::string> seen;
  form->OnKeyDown = [&](TObject*, WORD& key, TShiftState) { seen.push_back("down " + std::to_string(key)); };
  form->OnKeyPress = [&](TObject*, char& key) { seen.push_back(std::string("press ") + key); };
  form->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState, int x, int y) {
    seen.push_back("mouse down " + std::to_string(b) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  form->OnMouseUp = [&](TObject*, TMouseButton b, TShiftState, int, int) { seen.push_back("mouse up " + std::to_string(b)); };
  form->OnMouseMove = [&](TObject*, TShiftState s, int x, int) {
    seen.push_back("move " + std::to_string(x) + (s.Contains(ssLeft) ? " left" : ""));
  };
  form->Show();
  // A key with a character gives OnKeyDown then OnKeyPress; VK_F10 has none, so it gives only the
  // down, with code 121.
  kvvcl::test::UserKey(form, VK_ESCAPE, 27);
  kvvcl::test::UserKey(form, VK_F10);
  // The button prints as its number, so mbRight appears as 1.
  kvvcl::test::UserMouse(form, kvvcl::test::MouseAction::kDown, mbRight, 10, 20);
  kvvcl::test::UserMouse(form, kvvcl::test::MouseAction::kMove, mbLeft, 12, 20, TShiftState{ssLeft});
  kvvcl::test::UserMouse(form, kvvcl::test::MouseAction::kUp, mbRight, 12, 20);
  const std::vector<std::string> expected{"down 27", "press \x1b", "down 121", "mouse down 1 10,20", "move 12 left", "mouse up 1"};
  EXPECT_EQ(seen, expected);
}

TEST_F(FormsTest, KeyPreviewShowsTheFormTheKeysOfItsControls) {
  auto* form = new TForm(Application);
  auto* list = new TListBox(form);
  list->Parent = form;
  std::vector<std::string> seen;
  form->OnKeyDown = [&](TObject*, WORD& key, TShiftState) {
    seen.push_back("form " + std::to_string(key));
    if (key == VK_ESCAPE) key = 0;
  };
  list->OnKeyDown = [&](TObject*, WORD& key, TShiftState) { seen.push_back("list " + std::to_string(key)); };
  form->Show();
  kvvcl::test::UserKey(list, VK_DOWN);
  // Without KeyPreview only the list sees the key. With it the form sees the key first, and
  // setting key to 0 keeps VK_ESCAPE from the list.
  form->KeyPreview = true;
  kvvcl::test::UserKey(list, VK_DOWN);
  kvvcl::test::UserKey(list, VK_ESCAPE);
  const std::vector<std::string> expected{"list 40", "form 40", "list 40", "form 27"};
  EXPECT_EQ(seen, expected);
}

TEST_F(FormsTest, ControlsShowTheirParentsFontUntilTheyGetTheirOwn) {
  auto* form = new TForm(Application);
  auto* label = new TLabel(form);
  label->Parent = form;
  auto* own = new TLabel(form);
  own->Parent = form;
  // Giving a control its own font style clears ParentFont, so own keeps the default height -11
  // while label follows the form.
  own->Font->Style = TFontStyles{fsBold};
  form->Font->Name = "DejaVu Sans";
  form->Font->Height = -18;
  EXPECT_EQ(label->Font->Height, -18);
  EXPECT_EQ(label->Font->Name.Get(), "DejaVu Sans");
  EXPECT_TRUE(label->ParentFont);
  EXPECT_FALSE(own->ParentFont);
  EXPECT_EQ(own->Font->Height, -11);
  EXPECT_EQ(form->Canvas->Font->Height, -18);
  // At 96 pixels per inch, 18 * 72 / 96 is 13.5 points, which Size reads as 14.
  EXPECT_EQ(form->Font->Size, 14);
}

TEST_F(FormsTest, PropertiesReadLikeTheirValues) {
  auto* form = new TForm(Application);
  auto* label = new TLabel(form);
  label->Parent = form;
  label->Caption = "Version " + IntToStr(5);
  EXPECT_TRUE(label->Caption == "Version 5");
  EXPECT_TRUE(label->Caption != "Version 6");
  EXPECT_EQ(label->Caption.Get().Length(), 9);
  label->Caption = label->Caption + " (beta)";
  EXPECT_EQ(Format("%s!", label->Caption), "Version 5 (beta)!");
  auto* bar = new TTrackBar(form);
  bar->Position = 2;
  // += on a property reads the value, adds to it and writes the sum back: 2 + 3 gives 5.
  bar->Position += 3;
  EXPECT_EQ(bar->Position * 70, 350);
  EXPECT_EQ(Format("%d", bar->Position), "5");
  auto* box = new TCheckBox(form);
  EXPECT_TRUE(!box->Checked);
  box->Checked = !box->Checked;
  EXPECT_TRUE(box->Checked);
  form->Left = form->Width / 2 - 3;
  auto* list = new TListBox(form);
  list->Items->Add("Device Not Found");
  list->Items->Strings[0] = "Device 0 (Vega USB)";
  EXPECT_EQ(list->Items->Strings[0].Get(), "Device 0 (Vega USB)");
  EXPECT_EQ((*list->Items)[0], "Device 0 (Vega USB)");
  // Components keeps creation order, so index 0 is the label made first.
  EXPECT_EQ(form->Components[0]->ClassName(), "TLabel");
}

TEST_F(FormsTest, BoundsAndPlacement) {
  auto* form = new TForm(Application);
  form->ClientWidth = 457;
  form->ClientHeight = 321;
  // Integer division makes 457 / 2 equal to 228; Width equals ClientWidth here.
  form->Left = Screen->Width / 2 - form->ClientWidth / 2;
  EXPECT_EQ(form->Width, 457);
  EXPECT_EQ(form->Left, Screen->Width / 2 - 228);
  auto* box = new TPaintBox(form);
  box->Parent = form;
  // An alClient paint box takes the client size, and follows it when ClientHeight later changes.
  box->Align = alClient;
  EXPECT_EQ(box->Width, 457);
  EXPECT_EQ(box->Height, 321);
  form->ClientHeight = 100;
  EXPECT_EQ(box->Height, 100);
  form->BorderStyle = bsSingle;
  form->BorderIcons = TBorderIcons{biSystemMenu, biMinimize};
  form->FormStyle = fsStayOnTop;
  form->Caption = "Korvanta Control Panel";
  form->Show();
  EXPECT_EQ(FindWindowA(nullptr, "Korvanta Control Panel"), form->Handle.Get());
  // WindowState is read back only after ProcessMessages has handled what the change queued.
  form->WindowState = wsMaximized;
  Application->ProcessMessages();
  EXPECT_EQ(form->WindowState, wsMaximized);
}

}  // namespace
