// Message boxes asked for before the program has made its application. Linked into a program
// (library kv_vcl_early_boxes), it installs itself before main: the first such box brings the toolkit
// up, so that a desktop shows it as a real box (and every later box, as the toolkit installs its own
// presenter); on the offscreen platform the box stays the line on standard error.
#include <QGuiApplication>

#include "qt_internal.h"
#include "vcl_internal.h"
#include "winuser.h"

namespace kvvcl::detail {
namespace {

int ShowEarlyBox(const kvwin32::MessageBoxRequest& request) {
  EnsureToolkit();
  if (QGuiApplication::platformName() == "offscreen") return kvwin32::WriteMessageBoxLine(request);
  return ToolkitMessageBoxPresenter()(request);
}

const bool kInstalled = [] {
  kvwin32::SetMessageBoxPresenter(ShowEarlyBox);
  return true;
}();

}  // namespace
}  // namespace kvvcl::detail
