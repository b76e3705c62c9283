// Device-interface enumeration's way into this process's I/O manager, without the kernel's types (the
// two layers spell some basic types differently, so no file includes both).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvsetupapi {

// Enabled interfaces of a class (16-byte GUID in memory order), "\??\..." names.
std::vector<std::u16string> Interfaces(const std::uint8_t (&guid)[16]);
// A string property (the kernel's DEVICE_REGISTRY_PROPERTY number) of the device an interface name
// resolves to; false when it has none.
bool InterfaceProperty(const std::u16string& link, int property, std::u16string* value);

}  // namespace kvsetupapi
