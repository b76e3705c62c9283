// Debug output and the speaker.
//
// The newest DbgPrint output is kept for tests to read (kvplat::km::DbgPrintOutput in testing.h) and
// echoed to stderr when KV_DBGPRINT=1 is set. HalMakeBeep records each frequency with the time it was
// asked for (the newest ones) and hands it to the sink of speaker.h.
#pragma once

#include "ntdef.h"

// printf-style output to the debugger. Besides the C conversions, %wZ prints a PUNICODE_STRING, %Z a
// PANSI_STRING, %ws and %ls a wide string. Returns STATUS_SUCCESS.
ULONG DbgPrint(PCSTR Format, ...);
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...);

constexpr ULONG DPFLTR_IHVDRIVER_ID = 77;
constexpr ULONG DPFLTR_ERROR_LEVEL = 0;
constexpr ULONG DPFLTR_WARNING_LEVEL = 1;
constexpr ULONG DPFLTR_TRACE_LEVEL = 2;
constexpr ULONG DPFLTR_INFO_LEVEL = 3;

// KdPrint((format, ...)) prints like DbgPrint.
#define KdPrint(args) DbgPrint args

// Starts the speaker at Frequency hertz; 0 stops it. Returns TRUE.
BOOLEAN HalMakeBeep(ULONG Frequency);
