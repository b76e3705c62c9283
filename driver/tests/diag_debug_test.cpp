// The kernel-debugger lines, printed at any IRQL.
#include <functional>
#include <string>

#include "km_fixture.h"
#include "kvcomtch.h"

namespace {

using DebugPrintTest = kvplat::km::KmTest;

// Each print must produce exactly its expected line, newline included.
TEST_F(DebugPrintTest, LinesHaveTheirExactText) {
  struct Case {
    std::function<void()> print;
    std::string line;
  };
  const Case cases[] = {
      {[] { KvDbgPrintControlCode(0x223C48); }, "Control Code : 223C48\n"},
      {[] { KvDbgPrintControlCodeOk(0x223C04, 0x1F); }, "Control Code : 223C04 [OK] 0x1F\n"},
      {[] { KvDbgPrintAdcBitZero(); }, "ERROR !!! ADC Bit = 0 !\n"},
      {[] { KvDbgPrintRightButton(-3, 4096); }, "Send Right Mouse Button !! (-3,4096)\n"},
  };
  // Every case runs at PASSIVE_LEVEL and again at DISPATCH_LEVEL. The output is cleared each time,
  // so the comparison covers only that call's line.
  for (const KIRQL irql : {KIRQL{PASSIVE_LEVEL}, KIRQL{DISPATCH_LEVEL}}) {
    for (const auto& c : cases) {
      kvplat::km::ClearDbgPrintOutput();
      KIRQL oldIrql;
      KeRaiseIrql(irql, &oldIrql);
      c.print();
      KeLowerIrql(oldIrql);
      EXPECT_EQ(kvplat::km::DbgPrintOutput(), c.line);
    }
  }
}

}  // namespace
