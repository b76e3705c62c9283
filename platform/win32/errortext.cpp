// The system message table: English texts of the error codes the layer reports.
#include "errortext.h"

#include <cstring>

namespace {

// One entry of the message table: an error code and its text without the line end, which
// FormatMessageA appends.
struct ErrorText {
  DWORD code;
  const char* text;
};

// Searched from the top for the first entry whose code matches, so the entries need not be in any
// order.
constexpr ErrorText kErrorTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {20, "The system cannot find the device specified."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {50, "The request is not supported."},
    {87, "The parameter is incorrect."},
    {32, "The process cannot access the file because it is being used by another process."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {183, "Cannot create a file when that file already exists."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
    {1167, "The device is not connected."},
    {1450, "Insufficient system resources exist to complete the requested service."},
    {1460, "This operation returned because the timeout period expired."},
    {1617, "The device has been removed."},
    {1784, "The supplied user buffer is not valid for the requested operation."},
};

}  // namespace

DWORD FormatMessageA(DWORD dwFlags, const void*, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, void*) {
  // Only the FORMAT_MESSAGE_FROM_SYSTEM bit of dwFlags is tested; with no buffer there is nowhere
  // to write, so the call yields 0 as for an unknown code.
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || !lpBuffer) return 0;
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code != dwMessageId) continue;
    // The length counts the text and "\r\n" but not the terminating NUL, and it is the count the
    // caller gets back.
    const std::size_t length = std::strlen(entry.text) + 2;
    // Room is needed for that length and the NUL: "Access is denied." has 17 characters, so length
    // is 19 and nSize must be at least 20.
    if (length + 1 > nSize) return 0;
    std::memcpy(lpBuffer, entry.text, length - 2);
    // Three bytes: the carriage return, the line feed and the NUL of the literal.
    std::memcpy(lpBuffer + length - 2, "\r\n", 3);
    return static_cast<DWORD>(length);
  }
  return 0;
}
