// Test support of the panel's windows.
#include "panel_form_test.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvpaneltest {

// Two monitors give "Monitors=2" followed by sections [Monitor1] and [Monitor2]; Primary is
// written as 1 or 0. std::ios::trunc replaces any earlier file.
void WriteDisplayIni(const std::vector<Monitor>& monitors) {
  std::ofstream out(kvplat::SystemRoot() / "display.ini", std::ios::trunc);
  out << "[Display]\nMonitors=" << monitors.size() << "\n";
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    out << "[Monitor" << i + 1 << "]\nLeft=" << m.left << "\nTop=" << m.top << "\nWidth=" << m.width
        << "\nHeight=" << m.height << "\nPrimary=" << (m.primary ? 1 : 0) << "\n";
  }
}

namespace {

// Each line is indented two spaces per level of ownership. The recursion follows Components (what
// a component owns), not Parent, so a control's place in the tree can differ from its parent=
// field.
void DumpComponent(std::ostream& out, TComponent* component, int depth) {
  out << std::string(2 * depth, ' ') << component->ClassName().c_str() << ' ' << component->Name.Get().c_str();
  if (auto* control = dynamic_cast<TControl*>(component)) {
    TWinControl* parent = control->Parent;
    out << " parent=" << (parent ? parent->Name.Get().c_str() : "-") << " bounds=" << control->Left << ','
        << control->Top << ',' << control->Width << 'x' << control->Height << " caption=\""
        << control->Caption.Get().c_str() << "\" visible=" << control->Visible << " enabled=" << control->Enabled
        << " font=" << control->Font->Name.Get().c_str() << ':' << control->Font->Size << ':'
        << control->Font->Style.Get().Contains(fsBold) << ':' << control->Font->Color;
  }
  // Each kind check is independent, so a component matching several of these types gets each
  // matching suffix on its line.
  if (auto* box = dynamic_cast<TCheckBox*>(component)) out << " checked=" << box->Checked;
  if (auto* radio = dynamic_cast<TRadioButton*>(component)) out << " checked=" << radio->Checked;
  if (auto* combo = dynamic_cast<TComboBox*>(component))
    out << " index=" << combo->ItemIndex << " items=\"" << combo->Items->Text.Get().c_str() << '"';
  if (auto* list = dynamic_cast<TListBox*>(component))
    out << " index=" << list->ItemIndex << " items=\"" << list->Items->Text.Get().c_str() << '"';
  if (auto* group = dynamic_cast<TRadioGroup*>(component))
    out << " index=" << group->ItemIndex << " items=\"" << group->Items->Text.Get().c_str() << '"';
  if (auto* view = dynamic_cast<TListView*>(component)) out << " index=" << view->ItemIndex << " count=" << view->Items->Count;
  if (auto* bar = dynamic_cast<TTrackBar*>(component)) out << " position=" << bar->Position;
  if (auto* pages = dynamic_cast<TPageControl*>(component)) {
    TTabSheet* active = pages->ActivePage;
    out << " active=" << (active ? active->Name.Get().c_str() : "-");
  }
  out << '\n';
  // Children are listed right after their owner's line, in their order in Components.
  for (int i = 0; i < component->ComponentCount; ++i) DumpComponent(out, component->Components[i], depth + 1);
}

}  // namespace

std::string DumpComponents(TComponent* root) {
  std::ostringstream out;
  DumpComponent(out, root, 0);
  return out.str();
}

void SavePicture(TCustomForm* form, const std::string& name) {
  const char* folder = std::getenv("KV_PICTURE_DIR");
  if (!folder || !*folder) return;
  // The folder is created on first use, so every test that saves pictures can share one variable.
  std::filesystem::create_directories(folder);
  kvvcl::test::SaveWindowPng(form, std::filesystem::path(folder) / (name + ".png"));
  std::ofstream(std::filesystem::path(folder) / (name + ".components.txt"), std::ios::trunc) << DumpComponents(form);
}

bool HasDarkPixel(TBitmap* picture, int left, int top, int right, int bottom) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const TColor c = picture->Canvas->Pixels[x][y];
      // A pixel value of -1 is skipped. "Dark" means a channel sum under 288: (90, 90, 90) sums to
      // 270 and is dark, while (100, 100, 100) sums to 300 and is not.
      if (c != -1 && GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 96) return true;
    }
  return false;
}

int PicturePixels(TImage* image, TColor colour) {
  TBitmap* picture = image->Picture->Bitmap;
  int count = 0;
  for (int y = 0; y < picture->Height; ++y)
    for (int x = 0; x < picture->Width; ++x) count += picture->Canvas->Pixels[x][y] == colour;
  return count;
}

bool ShowsInkOn(TCustomForm* form, TControl* control) {
  // With no part given, the control's whole client rectangle is checked.
  return ShowsInkOn(form, control, TRect(0, 0, control->Width, control->Height));
}

bool ShowsInkOn(TCustomForm* form, TControl* control, const TRect& part) {
  const auto picture = kvvcl::test::GrabWindow(form);
  // The part's top-left corner goes from control client coordinates to screen, then to form client
  // coordinates. A control at form point (50, 40) with part (0, 0, 20, 10) checks [50, 70) x [40,
  // 50).
  const TPoint origin = form->ScreenToClient(control->ClientToScreen(TPoint(part.Left, part.Top)));
  const int left = std::max(origin.x, 0);
  const int top = std::max(origin.y, 0);
  const int right = std::min(origin.x + part.Width(), static_cast<int>(picture->Width));
  const int bottom = std::min(origin.y + part.Height(), static_cast<int>(picture->Height));
  // After clipping to the grabbed picture, an empty rectangle (the control lies fully off the
  // form) gives false before any pixel is read.
  return left < right && top < bottom && HasDarkPixel(picture.get(), left, top, right, bottom);
}

std::vector<std::string> CutCaptions(TComponent* root) {
  std::vector<std::string> cut;
  // Only components the root owns directly are checked; components they own in turn are not.
  for (int i = 0; i < root->ComponentCount; ++i) {
    auto* control = dynamic_cast<TControl*>(root->GetComponent(i));
    auto* label = dynamic_cast<TLabel*>(control);
    // Components that are not controls give null for both casts and are skipped. Word-wrapping
    // labels are skipped too, since they take more lines instead of being cut.
    if (!dynamic_cast<TCheckBox*>(control) && !(label && !label->WordWrap)) continue;
    const int needed = kvvcl::test::CaptionWidthNeeded(control);
    if (needed > control->Width)
      cut.push_back(std::string(control->Name.Get().c_str()) + " needs " + std::to_string(needed) + " px, has " +
                    std::to_string(control->Width));
  }
  return cut;
}

void SaveCanvasPicture(TCanvas* canvas, int width, int height, const std::string& name) {
  const char* folder = std::getenv("KV_PICTURE_DIR");
  if (!folder || !*folder) return;
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const TColor c = canvas->Pixels[x][y];
      // Each TColor is split into its channels and rebuilt as an opaque Qt pixel.
      image.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
  std::filesystem::create_directories(folder);
  image.save(QString::fromStdString((std::filesystem::path(folder) / (name + ".png")).string()));
}

}  // namespace kvpaneltest

// LeakSanitizer reads this list at startup; this entry silences leaks whose stack goes through
// that library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {
// Running at static initialisation, before any test, makes Qt in this program use the offscreen
// platform and need no display; the overwrite flag 1 replaces any value set before.
const int kOffscreen = [] { return setenv("QT_QPA_PLATFORM", "offscreen", 1); }();
}  // namespace
