// The driver's kernel-debugger lines. They are printed at any IRQL and whatever the device's
// DbgLevel says; the log file is separate from them.
#include "kvcomtch.h"

VOID KvDbgPrintControlCode(ULONG IoControlCode) { DbgPrint("Control Code : %X\n", IoControlCode); }

VOID KvDbgPrintControlCodeOk(ULONG IoControlCode, ULONG Value) {
  DbgPrint("Control Code : %X [OK] 0x%X\n", IoControlCode, Value);
}

VOID KvDbgPrintAdcBitZero() { DbgPrint("ERROR !!! ADC Bit = 0 !\n"); }

VOID KvDbgPrintRightButton(LONG X, LONG Y) { DbgPrint("Send Right Mouse Button !! (%d,%d)\n", X, Y); }
