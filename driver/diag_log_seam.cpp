// Stand-in for the driver log until the diagnostics land and replace this file: every line goes to
// the debugger output (DbgPrint) instead of the log file. Lines from above PASSIVE_LEVEL are dropped,
// as the log file drops them.
#include "kvcomtch.h"

BOOLEAN KvLog(PCSTR Message) {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) return FALSE;
  DbgPrint("%s", Message);
  return TRUE;
}
