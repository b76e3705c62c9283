// The fonts the windows are laid out for. Their texts were measured in Tahoma: when the system has no
// font of that name, the metric-compatible free one that the set-up installs stands in under the same
// name, so captions keep their designed widths; without either, the toolkit's own font does.
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QString>

#include <filesystem>

#include "qt_internal.h"

namespace kvvcl::detail {
namespace {

constexpr const char* kLayoutFamily = "Tahoma";
// Where the set-up's package puts the metric-compatible faces (regular and bold).
constexpr const char* kStandInFolder = "/usr/share/wine/fonts";
constexpr const char* kStandInFiles[] = {"tahoma.ttf", "tahomabd.ttf"};

}  // namespace

void InstallFonts() {
  if (QFontDatabase::hasFamily(kLayoutFamily)) return;
  for (const char* file : kStandInFiles) {
    const auto path = std::filesystem::path(kStandInFolder) / file;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) QFontDatabase::addApplicationFont(QString::fromStdString(path.string()));
  }
  if (!QFontDatabase::hasFamily(kLayoutFamily)) QFont::insertSubstitution(kLayoutFamily, QApplication::font().family());
}

}  // namespace kvvcl::detail
