// Pictures of windows: the in-process grab of the tests and the kvshot command on a running program.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "peer_process.h"
#include "picture_form.h"
#include "sysroot.h"
#include "vcl_fixture.h"
#include "window_picture.h"

namespace {

using WindowPictureTest = VclTest;

// The picture of the form picture_form.h makes.
void ExpectPeerPicture(TBitmap* picture) {
  // The form from picture_form.h is expected to fill exactly 200 by 100 pixels; Pixels is indexed
  // x first, then y.
  ASSERT_EQ(picture->Width, 200);
  ASSERT_EQ(picture->Height, 100);
  EXPECT_EQ(picture->Canvas->Pixels[20][20], clBlue);
  EXPECT_EQ(picture->Canvas->Pixels[130][40], clRed);
  EXPECT_EQ(picture->Canvas->Pixels[190][90], clWhite);
  EXPECT_EQ(picture->Canvas->Pixels[5][5], clWhite);
}

TEST_F(WindowPictureTest, TheGrabHoldsTheFormsPaintingAndItsControls) {
  kvplat::ScopedSystemRoot root;
  auto* form = new TForm(Application);
  MakePictureForm(form);
  form->Show();
  Application->ProcessMessages();
  // The grabbed bitmap is a temporary that stays alive until the end of this statement, which is
  // long enough for the checks.
  ExpectPeerPicture(kvvcl::test::GrabWindow(form).get());

  const auto file = root.path() / "form.png";
  ASSERT_TRUE(kvvcl::test::SaveWindowPng(form, file));
  TBitmap saved;
  saved.LoadFromFile(file.string());
  ExpectPeerPicture(&saved);
  // A null window gives an empty bitmap rather than a failure.
  EXPECT_TRUE(kvvcl::test::GrabWindow(nullptr)->Empty);
}

struct ShotRun {
  int exitCode = -1;
  std::string out;
};

// Runs kvshot in the root, takes its first output line (empty if there is none) and its exit code;
// a process that did not exit normally gives -1.
ShotRun Kvshot(const std::filesystem::path& root, const std::vector<std::string>& args) {
  kvtest::PeerProcess shot(KVSHOT_PATH, args, root);
  ShotRun run;
  run.out = shot.ReadLine().value_or("");
  const int status = shot.Wait();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(WindowPictureTest, KvshotSavesTheWindowOfARunningProgram) {
  kvplat::ScopedSystemRoot root;
  kvtest::PeerProcess peer(VCL_PEER_PATH, {"picture"}, root.path());
  ASSERT_EQ(peer.ReadLine().value_or(""), "ready");
  const HWND window = FindWindowA("TPeerForm", "Picture Form");
  ASSERT_NE(window, nullptr);

  // By title into the root's run folder, where the program itself wrote it.
  const ShotRun inRun = Kvshot(root.path(), {"--title", "picture form"});
  ASSERT_EQ(inRun.exitCode, 0);
  EXPECT_EQ(inRun.out, kvwin32::WindowPicturePath(window).string());
  struct stat st {};
  ASSERT_EQ(::stat(inRun.out.c_str(), &st), 0);
  // The saved file may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TBitmap picture;
  picture.LoadFromFile(inRun.out);
  ExpectPeerPicture(&picture);

  // By class, copied where the caller asks.
  const auto copy = root.path() / "shot.png";
  // With --out the command prints the caller's path instead of the run-folder path.
  const ShotRun copied = Kvshot(root.path(), {"--class", "TPeerForm", "--out", copy.string()});
  ASSERT_EQ(copied.exitCode, 0);
  EXPECT_EQ(copied.out, copy.string());
  TBitmap again;
  again.LoadFromFile(copy.string());
  ExpectPeerPicture(&again);
}

TEST_F(WindowPictureTest, KvshotFailsForNoWindowAndBadUsage) {
  kvplat::ScopedSystemRoot root;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // A missing window exits with 1. Usage errors exit with 64: no arguments, --title without a
  // value, or an unknown option.
  const Case cases[] = {
      {{"--title", "No Such Window"}, 1},
      {{}, 64},
      {{"--title"}, 64},
      {{"--size", "9"}, 64},
  };
  for (const auto& c : cases) {
    // Streaming the first argument names the failing case.
    EXPECT_EQ(Kvshot(root.path(), c.args).exitCode, c.exitCode) << (c.args.empty() ? "" : c.args[0]);
  }
}

}  // namespace
