// The system's message texts for Windows error codes (FormatMessageA with FORMAT_MESSAGE_FROM_SYSTEM).
#pragma once

#include "windef.h"

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// Copies the system's text for dwMessageId, ending in "\r\n", into lpBuffer (nSize bytes) and returns its
// length; 0 when the system has no text for the code, the source is not the system or the text does
// not fit. Only FORMAT_MESSAGE_FROM_SYSTEM with FORMAT_MESSAGE_IGNORE_INSERTS is served; lpSource and
// Arguments are not used and every language gets the English texts.
DWORD FormatMessageA(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, void* Arguments);
