/*
 * Checks how Win32ErrorFromStatus turns 32-bit driver status codes into Win32 errors, one table
 * row per status. Listed statuses map to fixed errors, and some share one: both buffer-size
 * statuses give ERROR_INSUFFICIENT_BUFFER, while a buffer overflow gives ERROR_MORE_DATA. Of
 * statuses without an entry, an error status becomes ERROR_GEN_FAILURE and an informational one
 * ERROR_SUCCESS.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "deviceio.h"

namespace {

TEST(StatusMapTest, DriverStatusesBecomeWin32Errors) {
  struct Case {
    std::uint32_t status;
    DWORD error;
  };
  const Case cases[] = {
      {0x00000000, ERROR_SUCCESS},              // STATUS_SUCCESS
      {0x00000103, ERROR_IO_PENDING},           // STATUS_PENDING
      {0xC0000034, ERROR_FILE_NOT_FOUND},       // STATUS_OBJECT_NAME_NOT_FOUND
      {0xC000000E, ERROR_FILE_NOT_FOUND},       // STATUS_NO_SUCH_DEVICE
      {0xC0000120, ERROR_OPERATION_ABORTED},    // STATUS_CANCELLED
      {0xC0000206, ERROR_INSUFFICIENT_BUFFER},  // STATUS_INVALID_BUFFER_SIZE
      {0xC0000023, ERROR_INSUFFICIENT_BUFFER},  // STATUS_BUFFER_TOO_SMALL
      {0x80000005, ERROR_MORE_DATA},            // STATUS_BUFFER_OVERFLOW
      {0xC00000BB, ERROR_NOT_SUPPORTED},        // STATUS_NOT_SUPPORTED
      {0xC0000010, ERROR_INVALID_FUNCTION},     // STATUS_INVALID_DEVICE_REQUEST
      {0xC000000D, ERROR_INVALID_PARAMETER},    // STATUS_INVALID_PARAMETER
      {0xC0000022, ERROR_ACCESS_DENIED},        // STATUS_ACCESS_DENIED
      {0xC0000001, ERROR_GEN_FAILURE},          // STATUS_UNSUCCESSFUL
      {0xC000009D, ERROR_DEVICE_NOT_CONNECTED}, // STATUS_DEVICE_NOT_CONNECTED
      {0xC00002B6, ERROR_DEV_NOT_EXIST},        // STATUS_DEVICE_REMOVED
      {0xC00000A3, ERROR_NOT_READY},            // STATUS_DEVICE_NOT_READY
      {0xC0000184, ERROR_BAD_COMMAND},          // STATUS_INVALID_DEVICE_STATE
      {0xC0000008, ERROR_INVALID_HANDLE},       // STATUS_INVALID_HANDLE
      {0xC000009A, ERROR_NO_SYSTEM_RESOURCES},  // STATUS_INSUFFICIENT_RESOURCES
      {0xC0ABCDEF, ERROR_GEN_FAILURE},          // an error without an entry
      {0x40000000, ERROR_SUCCESS},              // an informational status without an entry
  };
  // The function takes a signed value, so statuses with the top bit set, such as 0xC0000034,
  // arrive as negative numbers after the cast.
  for (const auto& c : cases)
    EXPECT_EQ(kvwin32::Win32ErrorFromStatus(static_cast<std::int32_t>(c.status)), c.error) << std::hex << c.status;
}

}  // namespace
