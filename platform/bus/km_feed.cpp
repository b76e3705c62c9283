// Feeding the bus from the kernel-mode layer of this process.
#include "km_feed.h"

#include "hidparse.h"
#include "iomanager.h"
#include "regdata.h"

namespace kvplat::bus {
namespace {

std::string Utf8(const std::u16string& text) { return kvplat::Utf16ToUtf8(text); }

}  // namespace

// Copies the GUID field by field; data4 takes as many bytes as the bus's array holds.
Guid FromKernelGuid(const GUID& guid) {
  Guid g;
  g.data1 = guid.Data1;
  g.data2 = guid.Data2;
  g.data3 = guid.Data3;
  for (std::size_t i = 0; i < g.data4.size(); ++i) g.data4[i] = guid.Data4[i];
  return g;
}

std::string UserLinkName(const std::u16string& kernelName) {
  static const std::u16string kPrefixes[] = {u"\\??\\", u"\\DosDevices\\", u"\\GLOBAL??\\"};
  for (const auto& prefix : kPrefixes) {
    if (kernelName.starts_with(prefix)) return "\\\\?\\" + Utf8(kernelName.substr(prefix.size()));
  }
  return Utf8(kernelName);
}

InterfaceFeed::InterfaceFeed(Publisher& publisher) {
  // The lambda holds publisher by reference, so the publisher must outlive this feed; removals go
  // through the same link conversion as arrivals, so the publisher can match a removal to its
  // arrival.
  listener_ = km::AddInterfaceListener([&publisher](const GUID& interfaceClass, const std::u16string& link, bool arrival) {
    if (arrival) {
      publisher.InterfaceArrival(FromKernelGuid(interfaceClass), UserLinkName(link));
    } else {
      publisher.InterfaceRemoval(FromKernelGuid(interfaceClass), UserLinkName(link));
    }
  });
}

InterfaceFeed::~InterfaceFeed() { km::RemoveInterfaceListener(listener_); }

void PublishMouseInput(Publisher& publisher, const std::string& device, const MOUSE_INPUT_DATA& data) {
  MouseSample sample;
  sample.device = device;
  sample.flags = data.Flags;
  sample.buttonFlags = data.ButtonFlags;
  sample.buttons = data.RawButtons;
  sample.dx = data.LastX;
  sample.dy = data.LastY;
  publisher.MouseInput(sample);
}

// Walks the items once. page follows Usage Page and is saved and restored by Push and Pop; usage
// is the last Usage before a main item; current is the usage of the open top-level collection, and
// each Report ID inside a collection maps to it. Example: Usage Page 1, Usage 2, Collection,
// Report ID 1, End Collection, Usage 6, Collection, Report ID 2 yields {1: (1, 2), 2: (1, 6)}.
HidCollections::HidCollections(std::span<const std::uint8_t> descriptor) {
  const auto items = classes::ParseHidItems(descriptor);
  // A descriptor that does not parse leaves the map empty, so Of returns nullopt for every report.
  if (!items) return;
  std::uint16_t page = 0;
  std::vector<std::uint16_t> pushed;
  // The last Usage before a main item (page << 16 | id), while haveUsage.
  std::uint32_t usage = 0;
  bool haveUsage = false;
  int depth = 0;
  Usage current{0, 0};
  for (const auto& item : *items) {
    switch (item.Prefix()) {
      case classes::kHidUsagePage:
        page = static_cast<std::uint16_t>(item.data);
        break;
      case classes::kHidPush:
        pushed.push_back(page);
        break;
      case classes::kHidPop:
        if (!pushed.empty()) {
          page = pushed.back();
          pushed.pop_back();
        }
        break;
      case classes::kHidUsage:
        // A four-byte Usage carries its own page in the high half; a shorter one takes the current
        // page, so page 0x01 and usage 0x02 give 0x00010002.
        usage = item.size == 4 ? item.data : (static_cast<std::uint32_t>(page) << 16) | item.data;
        haveUsage = true;
        break;
      case classes::kHidReportId:
        if (depth > 0) {
          usesIds_ = true;
          byId_[static_cast<std::uint8_t>(item.data)] = current;
        }
        break;
      case classes::kHidCollection:
        // Only a collection opened at depth 0 is top-level; nested ones leave current unchanged.
        if (depth++ == 0) {
          const std::uint32_t u = haveUsage ? usage : static_cast<std::uint32_t>(page) << 16;
          current = {static_cast<std::uint16_t>(u >> 16), static_cast<std::uint16_t>(u)};
          // Entry 0 is set only for the first top-level collection, and only while no report id
          // has been seen.
          if (!usesIds_ && byId_.empty()) byId_[0] = current;
        }
        break;
      case classes::kHidEndCollection:
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
    if (item.type == classes::HidItemType::Main) haveUsage = false;
  }
  // Once ids are in use, a leftover entry 0 would claim reports whose first byte is 0.
  if (usesIds_) byId_.erase(0);
}

std::optional<HidCollections::Usage> HidCollections::Of(const std::vector<std::uint8_t>& report) const {
  if (!usesIds_) {
    auto it = byId_.find(0);
    return it == byId_.end() ? std::nullopt : std::optional(it->second);
  }
  if (report.empty()) return std::nullopt;
  auto it = byId_.find(report[0]);
  return it == byId_.end() ? std::nullopt : std::optional(it->second);
}

void PublishHidReport(Publisher& publisher, const std::string& device, const HidCollections& collections,
                      const std::vector<std::uint8_t>& report) {
  const auto usage = collections.Of(report).value_or(HidCollections::Usage{0, 0});
  publisher.HidInput(device, usage.first, usage.second, report);
}

}  // namespace kvplat::bus
