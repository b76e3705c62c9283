// wire.h - what the simulated controllers and their hosts share on the serial line: the families,
// the port's line settings, the 6-byte frame checksum and the byte log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kvsim {

enum class Family { Atik, Ross, Vega, Lyra, Nash };

std::string_view FamilyName(Family family);
// Family model code and model number from kvshared.h.
std::uint16_t FamilyModelCode(Family family);
std::uint16_t FamilyModelNumber(Family family);

// Frame length of commands, responses and touch packets: 6, or 5 for Nash.
std::size_t FrameLength(Family family);

enum class Parity { None, Odd, Even, Mark, Space };

// The host port's settings as the serial stand-in (or the pseudo-terminal) sees them. A controller
// understands the line only at its own baud rate with 8 data bits, no parity and 1 stop bit.
struct LineSettings {
    std::uint32_t baud = 19200;
    std::uint8_t dataBits = 8;
    Parity parity = Parity::None;
    std::uint8_t stopBits = 1;

    bool operator==(const LineSettings&) const = default;
};

// One's complement of the 8-bit sum of the five bytes.
std::uint8_t Checksum(std::span<const std::uint8_t> fiveBytes);

// A six-byte frame: the five given bytes and their checksum.
std::vector<std::uint8_t> Frame6(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                 std::uint8_t b4);

enum class Direction { Received, Sent };

// One byte on the controller's line. `Received` bytes are what the host wrote (garbled = sent at
// line settings the controller does not understand); `Sent` bytes are what the controller put on
// its transmit line, stamped with the time they become available to the host.
struct LogEntry {
    std::uint64_t timeMs;
    Direction direction;
    std::uint8_t byte;
    bool garbled;
};

}  // namespace kvsim
