// HID report-descriptor items and report sizes.
#include "hidparse.h"

namespace kvplat::classes {

std::int32_t HidItem::SignedData() const {
  switch (size) {
    case 1:
      // Sign-extends by the data size: a 1-byte 0xF0 gives -16. Size 0 leaves data 0 and returns
      // 0, and size 4 is taken as is.
      return static_cast<std::int8_t>(data);
    case 2:
      return static_cast<std::int16_t>(data);
    default:
      return static_cast<std::int32_t>(data);
  }
}

std::optional<std::vector<HidItem>> ParseHidItems(std::span<const std::uint8_t> descriptor) {
  std::vector<HidItem> items;
  std::size_t at = 0;
  while (at < descriptor.size()) {
    const std::uint8_t prefix = descriptor[at];
    if (prefix == 0xFE) return std::nullopt;  // long items are not used by any device here
    HidItem item;
    item.offset = at;
    // The low two bits give the data size, with 3 meaning 4 bytes; bits 2-3 are the type and the
    // high four bits the tag. Prefix 0x26, for example, has 2 data bytes, type Global and tag 2,
    // and a Prefix() of 0x24, Logical Maximum.
    item.size = static_cast<std::uint8_t>((prefix & 3) == 3 ? 4 : (prefix & 3));
    item.type = static_cast<HidItemType>((prefix >> 2) & 3);
    item.tag = static_cast<std::uint8_t>(prefix >> 4);
    // Checked before reading, so a truncated last item refuses the whole descriptor instead of
    // reading past its end.
    if (at + 1 + item.size > descriptor.size()) return std::nullopt;
    for (std::uint8_t i = 0; i < item.size; ++i) item.data |= static_cast<std::uint32_t>(descriptor[at + 1 + i]) << (8 * i);
    items.push_back(item);
    at += 1 + item.size;
  }
  return items;
}

std::uint32_t HidDescriptorSummary::InputLength(std::uint8_t id) const {
  auto it = inputBits.find(id);
  // Rounds the bits up to whole bytes and adds the id byte when ids are used: 10 bits give 2
  // bytes, or 3 with ids.
  return it == inputBits.end() ? 0 : (it->second + 7) / 8 + (usesReportIds ? 1 : 0);
}

std::uint32_t HidDescriptorSummary::FeatureLength(std::uint8_t id) const {
  auto it = featureBits.find(id);
  return it == featureBits.end() ? 0 : (it->second + 7) / 8 + (usesReportIds ? 1 : 0);
}

HidDescriptorSummary SummarizeHidDescriptor(std::span<const std::uint8_t> descriptor) {
  HidDescriptorSummary summary;
  auto items = ParseHidItems(descriptor);
  if (!items) {
    summary.error = "an item runs past the end";
    return summary;
  }
  // The global state that sizes reports; Push saves a copy of it, including the report id, and Pop
  // restores it.
  struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
  };
  Globals globals;
  std::vector<Globals> stack;
  int depth = 0;
  for (const HidItem& item : *items) {
    switch (item.Prefix()) {
      case kHidReportSize:
        globals.reportSize = item.data;
        break;
      case kHidReportCount:
        globals.reportCount = item.data;
        break;
      case kHidReportId:
        globals.reportId = static_cast<std::uint8_t>(item.data);
        // Any Report ID item marks the descriptor as using ids, even one that comes before any
        // report.
        summary.usesReportIds = true;
        break;
      case kHidPush:
        stack.push_back(globals);
        break;
      case kHidPop:
        if (stack.empty()) {
          summary.error = "Pop without Push at offset " + std::to_string(item.offset);
          return summary;
        }
        globals = stack.back();
        stack.pop_back();
        break;
      case kHidCollection:
        // Only collections opened at depth 0 count as top-level.
        if (depth == 0) ++summary.applicationCollections;
        ++depth;
        summary.maxDepth = std::max(summary.maxDepth, depth);
        break;
      case kHidEndCollection:
        if (depth == 0) {
          summary.error = "End Collection without Collection at offset " + std::to_string(item.offset);
          return summary;
        }
        --depth;
        break;
      case kHidInput:
        // Each main item adds size times count bits to the report of the current id, so items of
        // the same id add up.
        summary.inputBits[globals.reportId] += globals.reportSize * globals.reportCount;
        break;
      case kHidOutput:
        summary.outputBits[globals.reportId] += globals.reportSize * globals.reportCount;
        break;
      case kHidFeature:
        summary.featureBits[globals.reportId] += globals.reportSize * globals.reportCount;
        break;
      default:
        break;
    }
  }
  // A collection still open at the end refuses the descriptor, leaving balanced false.
  if (depth != 0) {
    summary.error = "a collection is not closed";
    return summary;
  }
  summary.balanced = true;
  return summary;
}

}  // namespace kvplat::classes
