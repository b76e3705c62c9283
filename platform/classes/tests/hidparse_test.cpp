// The report-descriptor parser: items, collections, report sizes, refusals.
#include <gtest/gtest.h>

#include "hidparse.h"

namespace kvplat::classes {
namespace {

TEST(HidItemsTest, SplitsShortItemsWithTheirData) {
  // Bytes split as 05 01, 26 00 10, C0, 17 01 02 03 84, 15 FF: the low two prefix bits give the
  // data size (1, 2, 4 bytes; 3 stands for 4), so the last item starts at offset 11.
  const std::vector<std::uint8_t> bytes{0x05, 0x01, 0x26, 0x00, 0x10, 0xC0, 0x17, 0x01, 0x02, 0x03, 0x84, 0x15, 0xFF};
  auto items = ParseHidItems(bytes);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 5u);
  // The first item is a global of tag 0 at offset 0 with one data byte of 1.
  EXPECT_EQ((*items)[0], (HidItem{0, HidItemType::Global, 0, 1, 0x01}));
  EXPECT_EQ((*items)[1].Prefix(), kHidLogicalMaximum);
  // Data is little-endian: 00 10 is 0x1000, 4096.
  EXPECT_EQ((*items)[1].data, 4096u);
  EXPECT_EQ((*items)[2].Prefix(), kHidEndCollection);
  EXPECT_EQ((*items)[2].size, 0);
  EXPECT_EQ((*items)[3].size, 4);
  EXPECT_EQ((*items)[3].data, 0x84030201u);
  EXPECT_EQ((*items)[4].offset, 11u);
  // The single data byte 0xFF is sign-extended to -1.
  EXPECT_EQ((*items)[4].SignedData(), -1);
}

TEST(HidItemsTest, RefusesTruncatedAndLongItems) {
  // 0x26 needs two data bytes but only one follows; 0xFE starts a long item, which is refused; an
  // empty descriptor parses to no items.
  EXPECT_FALSE(ParseHidItems(std::vector<std::uint8_t>{0x05, 0x01, 0x26, 0x00}));
  EXPECT_FALSE(ParseHidItems(std::vector<std::uint8_t>{0xFE, 0x00, 0x00}));
  EXPECT_TRUE(ParseHidItems(std::vector<std::uint8_t>{}));
}

TEST(HidSummaryTest, AddsUpReportsByIdAndKind) {
  const std::vector<std::uint8_t> bytes{
      0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // Application
      0x85, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,  // id 1: 3 bits
      0x95, 0x05, 0x81, 0x03,                          // 5 bits of padding
      0xA4, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xB4,  // pushed: 32 bits
      0x95, 0x02, 0x91, 0x02,                          // popped: output 2 x 1 bit
      0x85, 0x04, 0x75, 0x08, 0x95, 0x02, 0xB1, 0x02,  // feature id 4: 2 bytes
      0xC0};
  HidDescriptorSummary summary = SummarizeHidDescriptor(bytes);
  ASSERT_TRUE(summary.balanced) << summary.error;
  EXPECT_EQ(summary.applicationCollections, 1);
  // Report id 1 input: 3 + 5 + 32 bits make 5 bytes, plus the id byte, 6.
  EXPECT_EQ(summary.InputLength(1), 6u);
  // After the pop restores report size 1, count 2 gives 2 output bits for id 1, counted in bits
  // rather than bytes.
  EXPECT_EQ(summary.outputBits.at(1), 2u);
  // Two 8-bit fields plus the id byte make 3; id 4 has no input, hence 0.
  EXPECT_EQ(summary.FeatureLength(4), 3u);
  EXPECT_EQ(summary.InputLength(4), 0u);
}

struct UnbalancedCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

class HidUnbalancedTest : public ::testing::TestWithParam<UnbalancedCase> {};

TEST_P(HidUnbalancedTest, IsRefusedWithAReason) {
  HidDescriptorSummary summary = SummarizeHidDescriptor(GetParam().bytes);
  EXPECT_FALSE(summary.balanced);
  EXPECT_FALSE(summary.error.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, HidUnbalancedTest,
                         ::testing::Values(UnbalancedCase{"Unclosed", {0xA1, 0x01, 0xA1, 0x00, 0xC0}},
                                           UnbalancedCase{"ExtraEnd", {0xA1, 0x01, 0xC0, 0xC0}},
                                           UnbalancedCase{"PopWithoutPush", {0xB4}},
                                           UnbalancedCase{"Truncated", {0xA1}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvplat::classes
