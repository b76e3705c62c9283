// Helpers shared by the simulator's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "kvsim/controller.h"

namespace kvsim::test {

using Bytes = std::vector<std::uint8_t>;

inline LineSettings At(std::uint32_t baud)
{
    LineSettings line;
    line.baud = baud;
    return line;
}

// Writes a frame at the controller's own rate and returns everything it answered right away.
inline Bytes Ask(Controller& c, const Bytes& frame)
{
    c.Receive(frame, At(c.Config().baud));
    return c.TakeOutput();
}

inline Bytes Cmd(std::uint8_t cmd, std::uint8_t p1 = 0, std::uint8_t p2 = 0, std::uint8_t p3 = 0, std::uint8_t p4 = 0)
{
    return Frame6(cmd, p1, p2, p3, p4);
}

inline Bytes Nash(std::uint8_t cmd, std::uint8_t p1 = 0, std::uint8_t p2 = 0, std::uint8_t p3 = 0, std::uint8_t p4 = 0)
{
    return {cmd, p1, p2, p3, p4};
}

}  // namespace kvsim::test
