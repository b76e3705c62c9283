// A small HID report-descriptor parser: splits a descriptor into its short items and sums up what a
// class driver needs to know of it (collections balanced, the size of each report by id and kind).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvplat::classes {

enum class HidItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

// One short item: its tag and type, its data bytes read little-endian (unsigned), and where it starts.
struct HidItem {
  std::size_t offset = 0;
  HidItemType type = HidItemType::Main;
  std::uint8_t tag = 0;
  std::uint8_t size = 0;  // data bytes: 0, 1, 2 or 4
  std::uint32_t data = 0;

  // The prefix byte as the descriptor spells it with its size bits cleared (0x05 Usage Page -> 0x04).
  std::uint8_t Prefix() const { return static_cast<std::uint8_t>((tag << 4) | (static_cast<int>(type) << 2)); }
  // The data read as a signed value of its size.
  std::int32_t SignedData() const;
  bool operator==(const HidItem&) const = default;
};

// Main item prefixes (size bits cleared).
constexpr std::uint8_t kHidInput = 0x80;
constexpr std::uint8_t kHidOutput = 0x90;
constexpr std::uint8_t kHidFeature = 0xB0;
constexpr std::uint8_t kHidCollection = 0xA0;
constexpr std::uint8_t kHidEndCollection = 0xC0;
// Global item prefixes.
constexpr std::uint8_t kHidUsagePage = 0x04;
constexpr std::uint8_t kHidLogicalMinimum = 0x14;
constexpr std::uint8_t kHidLogicalMaximum = 0x24;
constexpr std::uint8_t kHidPhysicalMinimum = 0x34;
constexpr std::uint8_t kHidPhysicalMaximum = 0x44;
constexpr std::uint8_t kHidUnitExponent = 0x54;
constexpr std::uint8_t kHidUnit = 0x64;
constexpr std::uint8_t kHidReportSize = 0x74;
constexpr std::uint8_t kHidReportId = 0x84;
constexpr std::uint8_t kHidReportCount = 0x94;
constexpr std::uint8_t kHidPush = 0xA4;
constexpr std::uint8_t kHidPop = 0xB4;
// Local item prefixes.
constexpr std::uint8_t kHidUsage = 0x08;
constexpr std::uint8_t kHidUsageMinimum = 0x18;
constexpr std::uint8_t kHidUsageMaximum = 0x28;

// The items of a descriptor, or nothing when an item runs past its end or a long item appears.
std::optional<std::vector<HidItem>> ParseHidItems(std::span<const std::uint8_t> descriptor);

// What a descriptor declares.
struct HidDescriptorSummary {
  bool balanced = false;            // every Collection has its End Collection and no End is extra
  int applicationCollections = 0;   // top-level collections
  int maxDepth = 0;
  bool usesReportIds = false;
  // Bits of each report (without the report-id byte) by report id (0 when no ids are used).
  std::map<std::uint8_t, std::uint32_t> inputBits;
  std::map<std::uint8_t, std::uint32_t> outputBits;
  std::map<std::uint8_t, std::uint32_t> featureBits;
  // Bytes a report takes with its report-id byte; 0 when the report is not declared.
  std::uint32_t InputLength(std::uint8_t id) const;
  std::uint32_t FeatureLength(std::uint8_t id) const;
  std::string error;  // why the descriptor was refused, empty when it was read
};

// Reads the items (global state with Push and Pop) and adds up the main items per report.
HidDescriptorSummary SummarizeHidDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace kvplat::classes
