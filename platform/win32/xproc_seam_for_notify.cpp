// Stand-in device files that know the name they were opened by.
#include "xproc_seam_for_notify.h"

#include "handles.h"

namespace kvwin32 {
namespace {

class StandInDeviceFile : public KernelObject {
 public:
  explicit StandInDeviceFile(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace

std::optional<std::string> DeviceNameOfHandle(HANDLE handle) {
  auto file = ReferenceHandleAs<StandInDeviceFile>(handle);
  if (!file) return std::nullopt;
  return file->name();
}

HANDLE StandInOpenDeviceFile(const std::string& name) { return InsertHandle(std::make_shared<StandInDeviceFile>(name)); }

}  // namespace kvwin32
