// The fonts the windows are laid out for. Their texts were measured in Tahoma at 8 points, the face of
// the VCL's forms and of the system's message boxes and menus on the platform they were made for: the
// toolkit's own windows (message boxes, menus) get it as the application's font. When the system has
// no font of that name, the metric-compatible free one that the set-up installs stands in under the
// same name, so captions keep their designed widths; without either, the toolkit's own font does.
//
// Only the stand-in's regular face is taken: its bold file draws strokes no heavier than the regular
// ones, in shapes of another design. Bold is made from the regular face as the platform makes a bold
// face a font lacks: strokes heavier, each character a pixel wider (ToQFont).
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QString>

#include <filesystem>
#include <map>
#include <mutex>

#include "qt_internal.h"

namespace kvvcl::detail {
namespace {

constexpr const char* kLayoutFamily = "Tahoma";
constexpr int kLayoutPixelHeight = 11;  // 8 points on the platform's 96 dots per inch
// Where the set-up's package puts the metric-compatible face.
constexpr const char* kStandInFile = "/usr/share/wine/fonts/tahoma.ttf";

}  // namespace

void InstallFonts() {
  if (!QFontDatabase::hasFamily(kLayoutFamily)) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(kStandInFile, ec)) QFontDatabase::addApplicationFont(kStandInFile);
  }
  if (!QFontDatabase::hasFamily(kLayoutFamily)) QFont::insertSubstitution(kLayoutFamily, QApplication::font().family());
  QFont system(kLayoutFamily);
  system.setPixelSize(kLayoutPixelHeight);
  QApplication::setFont(system);
}

bool HasBoldFace(const QString& family) {
  static std::mutex lock;
  static std::map<QString, bool> known;
  std::lock_guard guard(lock);
  auto it = known.find(family);
  if (it != known.end()) return it->second;
  bool bold = false;
  for (const QString& style : QFontDatabase::styles(family)) bold = bold || QFontDatabase::weight(family, style) >= QFont::DemiBold;
  known.emplace(family, bold);
  return bold;
}

}  // namespace kvvcl::detail
