/*
 * Tests the MessageBox emulation. A ScopedMessageBoxHook sees each box's text, caption and type,
 * and its return value is the answer. Without a hook, the default button chosen by the type
 * answers. The tests also check that wide and UTF-8 text convert back and forth.
 */
#include <gtest/gtest.h>

#include <vector>

#include "winuser.h"

namespace {

TEST(MessageBoxTest, HookAnswersAndSeesTheBox) {
  std::vector<kvwin32::MessageBoxRequest> seen;
  kvwin32::ScopedMessageBoxHook hook([&](const kvwin32::MessageBoxRequest& r) {
    seen.push_back(r);
    return IDNO;
  });
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_YESNO), IDNO);
  // Wide text reaches the hook as UTF-8, and a null caption arrives as "Error".
  EXPECT_EQ(MessageBoxW(nullptr, L"Gr\u00fc\u00df", nullptr, MB_OK), IDNO);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "text");
  EXPECT_EQ(seen[0].caption, "caption");
  EXPECT_EQ(seen[0].type, static_cast<UINT>(MB_YESNO));
  EXPECT_EQ(seen[1].text, "Gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(seen[1].caption, "Error");
}

TEST(MessageBoxTest, WithoutHookTheDefaultButtonAnswers) {
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);
  // MB_DEFBUTTON2 on a yes/no box selects its second button, No.
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(kvwin32::DefaultMessageBoxAnswer(MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
  EXPECT_EQ(kvwin32::DefaultMessageBoxAnswer(0x0F), IDOK);
}

TEST(MessageBoxTest, WideTextRoundTrips) {
  const std::wstring text = L"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(kvwin32::Utf8ToWide(kvwin32::WideToUtf8(text.c_str())), text);
  // Each invalid byte becomes U+FFFD. The literal is split in two so that "a" is not read as a
  // further hex digit of \xFF.
  EXPECT_EQ(kvwin32::Utf8ToWide("\xFF" "a\xE4"), L"\uFFFDa\uFFFD");
}

}  // namespace
