// The Win32 stand-in's way into this process's I/O manager, without the kernel's types (the two
// layers spell some basic types differently, so no file includes both).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvseam::bridge {

struct Completion {
  std::int32_t status = 0;         // NTSTATUS
  std::vector<std::uint8_t> output;  // the bytes returned
};

class Request {
 public:
  virtual ~Request() = default;
  virtual bool Done() const = 0;
  virtual Completion Wait() = 0;
  // Runs callback with the completion once the request has completed (at once when it has).
  virtual void OnCompletion(std::function<void(const Completion&)> callback) = 0;
};

// Opens a device by its user name ("\\.\X" or an interface path); NTSTATUS and the file.
std::int32_t Open(const std::u16string& name, void** file);
void Close(void* file);
std::shared_ptr<Request> Send(void* file, std::uint32_t code, const std::vector<std::uint8_t>& input,
                              std::uint32_t outputLength);
void CancelAll(void* file);

// Enabled interfaces of a class (16-byte GUID in memory order), "\??\..." names.
std::vector<std::u16string> Interfaces(const std::uint8_t (&guid)[16]);
// A string property of the device an interface name resolves to; false when it has none.
bool InterfaceProperty(const std::u16string& link, int property, std::u16string* value);

}  // namespace kvseam::bridge
