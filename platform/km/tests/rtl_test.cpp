// Lists, counted strings, integer conversion and bounded formatting.
#include <functional>
#include <string>
#include <vector>

#include "km_fixture.h"

namespace kvplat::km {
namespace {

// Gives these tests the kernel-mode fixture with no members of its own.
class RtlTest : public KmTest {};

// List element with the LIST_ENTRY embedded, so CONTAINING_RECORD can recover the Node from a
// link.
struct Node {
  int value;
  LIST_ENTRY link;
};

// Walks forward from the first entry until it comes back to the head, collecting values in list
// order; an empty list, whose Flink is the head, gives an empty vector.
std::vector<int> Values(PLIST_ENTRY head) {
  std::vector<int> values;
  for (PLIST_ENTRY e = head->Flink; e != head; e = e->Flink) values.push_back(CONTAINING_RECORD(e, Node, link)->value);
  return values;
}

TEST_F(RtlTest, ListOperationsKeepOrder) {
  // Each step: 'T' insert tail, 'H' insert head (value follows), 't' remove tail, 'h' remove head, 'r' remove
  // the node with the value.
  struct Case {
    const char* steps;
    std::vector<int> expected;
    std::vector<int> removed;
  };
  // "T1 h h" removes the only node, then removes from an empty list, which returns the head
  // itself, recorded as -1.
  const Case cases[] = {
      {"T1 T2 T3", {1, 2, 3}, {}},
      {"H1 H2 H3", {3, 2, 1}, {}},
      {"T1 H0 T2 h", {1, 2}, {0}},
      {"T1 T2 T3 t t", {1}, {3, 2}},
      {"T1 T2 T3 r2", {1, 3}, {2}},
      {"T1 h h", {}, {1, -1}},  // removing from an empty list returns the head
  };
  for (const Case& c : cases) {
    LIST_ENTRY head;
    InitializeListHead(&head);
    // One node per digit value, indexed by that value, so steps can only name values 0 to 9.
    std::vector<Node> nodes(10);
    std::vector<int> removed;
    std::string steps = c.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const char op = steps[i];
      if (op == ' ') continue;
      if (op == 'T' || op == 'H' || op == 'r') {
        // Reads the single digit after the operation and skips past it.
        const int value = steps[++i] - '0';
        Node& node = nodes[value];
        node.value = value;
        if (op == 'T') InsertTailList(&head, &node.link);
        else if (op == 'H') InsertHeadList(&head, &node.link);
        else {
          // Unlinks the node named by value directly, without searching the list.
          RemoveEntryList(&node.link);
          removed.push_back(value);
        }
      } else {
        PLIST_ENTRY e = op == 'h' ? RemoveHeadList(&head) : RemoveTailList(&head);
        removed.push_back(e == &head ? -1 : CONTAINING_RECORD(e, Node, link)->value);
      }
    }
    EXPECT_EQ(Values(&head), c.expected) << c.steps;
    EXPECT_EQ(removed, c.removed) << c.steps;
    // The list is empty exactly when no values are expected.
    EXPECT_EQ(IsListEmpty(&head), c.expected.empty()) << c.steps;
  }
}

// Lengths are byte counts, two per character, with no terminator counted (u"abc" gives 6 and 6);
// the buffer borrows the string's storage, so s must outlive the result.
UNICODE_STRING Str(const std::u16string& s) {
  return UNICODE_STRING{static_cast<USHORT>(s.size() * 2), static_cast<USHORT>(s.size() * 2),
                        const_cast<PWSTR>(s.data())};
}

TEST_F(RtlTest, CompareAndEqual) {
  struct Case {
    std::u16string a, b;
    bool insensitive;
    int sign;
  };
  // Case-sensitive "abc" versus "ABC" is positive because lowercase letters have higher code
  // units; "KVT" versus "kvt2" is negative because the shorter equal prefix sorts first.
  const Case cases[] = {
      {u"abc", u"abc", false, 0},   {u"abc", u"ABC", true, 0},   {u"abc", u"ABC", false, 1},
      {u"abc", u"abd", true, -1},   {u"ab", u"abc", true, -1},   {u"KVT", u"kvt2", true, -1},
      {u"\\DosDevices\\KV1", u"\\dosdevices\\kv1", true, 0}, {u"", u"", false, 0},
  };
  UNICODE_STRING constant = RTL_CONSTANT_STRING(u"abc");
  DECLARE_CONST_UNICODE_STRING(declared, u"ABC");
  EXPECT_EQ(constant.Length, 6);
  // Length counts the 3 characters as 6 bytes; MaximumLength adds 2 bytes for the terminator.
  EXPECT_EQ(constant.MaximumLength, 8);
  EXPECT_TRUE(RtlEqualUnicodeString(&constant, &declared, TRUE));
  for (const Case& c : cases) {
    UNICODE_STRING a = Str(c.a), b = Str(c.b);
    const LONG result = RtlCompareUnicodeString(&a, &b, c.insensitive);
    // Reduces the result to -1, 0 or 1, since only its sign is defined.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.insensitive) != FALSE, c.sign == 0);
  }
}

TEST_F(RtlTest, CopyAndAppendRespectCapacity) {
  struct Case {
    USHORT capacityChars;
    std::u16string initial, append;
    NTSTATUS status;
    std::u16string result;
  };
  const Case cases[] = {
      {16, u"Serial", u"0", STATUS_SUCCESS, u"Serial0"},
      {7, u"Serial", u"0", STATUS_SUCCESS, u"Serial0"},  // fits exactly, no room for a terminator
      {6, u"Serial", u"0", STATUS_BUFFER_TOO_SMALL, u"Serial"},
      {4, u"", u"", STATUS_SUCCESS, u""},
  };
  for (const Case& c : cases) {
    // One spare character beyond the declared capacity, filled with '#', that no length ever
    // covers.
    std::vector<WCHAR> buffer(c.capacityChars + 1, u'#');
    UNICODE_STRING dest;
    // MaximumLength is capacity times two; the case of 7 characters holds "Serial0" in exactly 14
    // bytes with no terminator.
    RtlInitEmptyUnicodeString(&dest, buffer.data(), static_cast<USHORT>(c.capacityChars * 2));
    UNICODE_STRING initial = Str(c.initial);
    RtlCopyUnicodeString(&dest, &initial);
    std::u16string append = c.append;
    // With capacity 6, "Serial" already fills the buffer, so the append fails and leaves the
    // string unchanged.
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, append.c_str()), c.status);
    EXPECT_EQ(std::u16string(dest.Buffer, dest.Length / 2), c.result);
  }
  // A copy into a smaller buffer truncates.
  WCHAR small[3];
  UNICODE_STRING dest;
  RtlInitEmptyUnicodeString(&dest, small, sizeof small);
  UNICODE_STRING source;
  RtlInitUnicodeString(&source, u"ABCDE");
  // The copy takes only as many characters as fit and reports nothing.
  RtlCopyUnicodeString(&dest, &source);
  EXPECT_EQ(std::u16string(dest.Buffer, dest.Length / 2), u"ABC");
}

TEST_F(RtlTest, IntegerToString) {
  struct Case {
    ULONG value, base;
    USHORT capacityChars;
    NTSTATUS status;
    std::u16string text;
  };
  // Base 0 formats as decimal; 12345 needs 5 characters but only 4 fit; 7 is no accepted base.
  const Case cases[] = {
      {0, 10, 8, STATUS_SUCCESS, u"0"},          {4096, 10, 8, STATUS_SUCCESS, u"4096"},
      {255, 16, 8, STATUS_SUCCESS, u"FF"},       {5, 2, 8, STATUS_SUCCESS, u"101"},
      {12345, 10, 4, STATUS_BUFFER_OVERFLOW, u""}, {7, 7, 8, STATUS_INVALID_PARAMETER, u""},
      {4294967295u, 0, 10, STATUS_SUCCESS, u"4294967295"},
  };
  for (const Case& c : cases) {
    std::vector<WCHAR> buffer(c.capacityChars);
    UNICODE_STRING s;
    RtlInitEmptyUnicodeString(&s, buffer.data(), static_cast<USHORT>(c.capacityChars * 2));
    EXPECT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &s), c.status) << c.value;
    // On failure the buffer contents are not checked.
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(std::u16string(s.Buffer, s.Length / 2), c.text);
    }
  }
}

TEST_F(RtlTest, StringToInteger) {
  struct Case {
    std::u16string text;
    ULONG base;
    ULONG value;
  };
  // Base 0 reads a 0x or 0b prefix and skips leading spaces; "-1" wraps to 0xFFFFFFFF; conversion
  // stops at the first invalid character, so "12ab" gives 12; an empty string gives 0 and still
  // succeeds.
  const Case cases[] = {
      {u"1234", 10, 1234}, {u"  42", 0, 42},  {u"-1", 10, 0xFFFFFFFF}, {u"0x1F", 0, 31}, {u"1F", 16, 31},
      {u"0b101", 0, 5},    {u"12ab", 10, 12}, {u"", 10, 0},           {u"+7", 0, 7},
  };
  for (const Case& c : cases) {
    UNICODE_STRING s = Str(c.text);
    ULONG value = 99;
    EXPECT_EQ(RtlUnicodeStringToInteger(&s, c.base, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, c.value) << std::string(c.text.begin(), c.text.end());
  }
  UNICODE_STRING s = Str(u"10");
  ULONG value;
  // Base 3 is rejected.
  EXPECT_EQ(RtlUnicodeStringToInteger(&s, 3, &value), STATUS_INVALID_PARAMETER);
}

TEST_F(RtlTest, AnsiUnicodeRoundTripAllocatesAndFrees) {
  ANSI_STRING ansi;
  RtlInitAnsiString(&ansi, "COM3");
  UNICODE_STRING wide;
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(wide.Buffer), u"COM3");
  ANSI_STRING back;
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &wide, TRUE), STATUS_SUCCESS);
  EXPECT_STREQ(back.Buffer, "COM3");
  // Each allocating conversion leaves one block with the "Strg" tag until its free call.
  EXPECT_EQ(LivePoolBlocks(PoolTag("Strg")), 2u);
  RtlFreeUnicodeString(&wide);
  RtlFreeAnsiString(&back);
  EXPECT_EQ(LivePoolBlocks(PoolTag("Strg")), 0u);

  // Without allocation the destination must be large enough.
  WCHAR two[2];
  UNICODE_STRING small;
  RtlInitEmptyUnicodeString(&small, two, sizeof two);
  // Two characters are 4 bytes, too few for the 8 bytes of "COM3".
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&small, &ansi, FALSE), STATUS_BUFFER_OVERFLOW);
}

TEST_F(RtlTest, GuidTextRoundTrip) {
  const GUID guid{0x4D36E96F, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  UNICODE_STRING text;
  ASSERT_EQ(RtlStringFromGUID(guid, &text), STATUS_SUCCESS);
  // Formatted in uppercase hexadecimal within braces.
  EXPECT_EQ(std::u16string(text.Buffer, text.Length / 2), u"{4D36E96F-E325-11CE-BFC1-08002BE10318}");
  GUID parsed{};
  EXPECT_EQ(RtlGUIDFromString(&text, &parsed), STATUS_SUCCESS);
  EXPECT_TRUE(parsed == guid);
  // RtlStringFromGUID allocated the text, so it is freed here.
  RtlFreeUnicodeString(&text);
}

TEST_F(RtlTest, BoundedNarrowFormatting) {
  UNICODE_STRING port;
  RtlInitUnicodeString(&port, u"COM3");
  struct Case {
    SIZE_T size;
    std::function<NTSTATUS(PSTR, SIZE_T)> format;
    const char* text;
    NTSTATUS status;
  };
  // Covers signed, unsigned and hexadecimal integers, padding and alignment, %wZ for a
  // UNICODE_STRING pointer, %ws and %S for wide strings, 64-bit and floating values, truncation,
  // and a literal percent.
  const Case cases[] = {
      {64, [](PSTR d, SIZE_T n) { return RtlStringCbPrintfA(d, n, "%d/%u/%x", -5, 7u, 255u); }, "-5/7/ff", STATUS_SUCCESS},
      {64, [](PSTR d, SIZE_T n) { return RtlStringCbPrintfA(d, n, "[%08X]", 0xBEEFu); }, "[0000BEEF]", STATUS_SUCCESS},
      {64, [](PSTR d, SIZE_T n) { return RtlStringCbPrintfA(d, n, "[%-4s][%4s]", "ab", "cd"); }, "[ab  ][  cd]", STATUS_SUCCESS},
      {64, [&](PSTR d, SIZE_T n) { return RtlStringCbPrintfA(d, n, "port %wZ", &port); }, "port COM3", STATUS_SUCCESS},
      {64, [](PSTR d, SIZE_T n) { return RtlStringCbPrintfA(d, n, "%ws-%S", u"wide", u"too"); }, "wide-too", STATUS_SUCCESS},
      {64, [](PSTR d, SIZE_T n) { return RtlStringCbPrintfA(d, n, "%I64d %lu %.2f", 1LL << 40, 9ul, 1.5); },
       "1099511627776 9 1.50", STATUS_SUCCESS},
      {6, [](PSTR d, SIZE_T n) { return RtlStringCbPrintfA(d, n, "%s", "truncated"); }, "trunc", STATUS_BUFFER_OVERFLOW},
      {64, [](PSTR d, SIZE_T n) { return RtlStringCbPrintfA(d, n, "100%%"); }, "100%", STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    // Filled with '#' so a missing terminator would show up in the string comparison.
    std::vector<char> buffer(c.size, '#');
    EXPECT_EQ(c.format(buffer.data(), buffer.size()), c.status) << c.text;
    EXPECT_STREQ(buffer.data(), c.text);
  }
  char none[1];
  // A zero-byte buffer is refused before anything is written.
  EXPECT_EQ(RtlStringCbPrintfA(none, 0, "x"), STATUS_INVALID_PARAMETER);
}

TEST_F(RtlTest, BoundedWideFormatting) {
  WCHAR buffer[16];
  // In the wide form %s takes a wide string and %S a narrow one, the reverse of the narrow form
  // above.
  EXPECT_EQ(RtlStringCchPrintfW(buffer, 16, u"%s%d_%S", u"Kv", 12, "x"), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"Kv12_x");
  // Four characters leave room for "Ser" plus the terminator.
  EXPECT_EQ(RtlStringCchPrintfW(buffer, 4, u"%s", u"Serial"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(buffer), u"Ser");
}

TEST_F(RtlTest, MemoryHelpers) {
  UCHAR a[8], b[8];
  RtlFillMemory(a, sizeof a, 0x11);
  RtlCopyMemory(b, a, sizeof b);
  b[5] = 0;
  // Returns the count of equal leading bytes: bytes 0 to 4 match and byte 5 differs, giving 5.
  EXPECT_EQ(RtlCompareMemory(a, b, sizeof a), 5u);
  // Overlapping ranges are allowed for a move; every byte is 0x11, so a[2] keeps that value while
  // the first two bytes are zeroed after.
  RtlMoveMemory(a + 1, a, 4);
  RtlZeroMemory(a, 2);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[2], 0x11);
}

TEST_F(RtlTest, DbgPrintIsCaptured) {
  DbgPrint("kvComTch: %s %d\n", "start", 1);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"KVT2");
  // KdPrint takes its whole argument list as one parenthesized macro argument.
  KdPrint(("tag %wZ\n", &name));
  EXPECT_EQ(DbgPrintOutput(), "kvComTch: start 1\ntag KVT2\n");
  // Clearing empties the captured output, so later checks start from nothing.
  ClearDbgPrintOutput();
  EXPECT_EQ(DbgPrintOutput(), "");
}

// A driver that prints for hours keeps a bounded tail of its output, never all of it.
TEST_F(RtlTest, DbgPrintKeepsOnlyTheNewestOutput) {
  constexpr int kLines = 100000;  // about 1.3 MB printed
  // Each line is 15 bytes, far more in all than the retained tail.
  for (int i = 0; i < kLines; ++i) DbgPrint("request %06d\n", i);
  const std::string kept = DbgPrintOutput();
  EXPECT_GE(kept.size(), 64u * 1024);
  // The kept tail lies between 64 KiB and 128 KiB, whatever was printed before.
  EXPECT_LE(kept.size(), 128u * 1024);
  // The newest two lines end the kept output, so dropping happens at the old end.
  EXPECT_TRUE(kept.ends_with("request 099998\nrequest 099999\n"));
}

}  // namespace
}  // namespace kvplat::km
