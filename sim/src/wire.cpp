// wire.cpp - family facts and the frame checksum.
#include "kvsim/wire.h"

#include "kvshared.h"

namespace kvsim {

std::string_view FamilyName(Family family)
{
    // Values outside the five enumerators fall through the switch to "?".
    switch (family) {
    case Family::Atik: return "Atik";
    case Family::Ross: return "Ross";
    case Family::Vega: return "Vega";
    case Family::Lyra: return "Lyra";
    case Family::Nash: return "Nash";
    }
    return "?";
}

std::uint16_t FamilyModelCode(Family family)
{
    // The codes come from the shared header. Any value not listed gives KV_MODEL_CODE_UNKNOWN.
    switch (family) {
    case Family::Atik: return KV_MODEL_CODE_ATIK;
    case Family::Ross: return KV_MODEL_CODE_ROSS;
    case Family::Vega: return KV_MODEL_CODE_VEGA;
    case Family::Lyra: return KV_MODEL_CODE_LYRA;
    case Family::Nash: return KV_MODEL_CODE_NASH;
    }
    return KV_MODEL_CODE_UNKNOWN;
}

std::uint16_t FamilyModelNumber(Family family)
{
    // An unlisted family gives 0.
    switch (family) {
    case Family::Atik: return KV_MODEL_NUMBER_ATIK;
    case Family::Ross: return KV_MODEL_NUMBER_ROSS;
    case Family::Vega: return KV_MODEL_NUMBER_VEGA;
    case Family::Lyra: return KV_MODEL_NUMBER_LYRA;
    case Family::Nash: return KV_MODEL_NUMBER_NASH;
    }
    return 0;
}

std::size_t FrameLength(Family family)
{
    // Nash frames are five bytes. Every other family uses six, the last being the checksum.
    return family == Family::Nash ? 5 : 6;
}

std::uint8_t Checksum(std::span<const std::uint8_t> fiveBytes)
{
    unsigned sum = 0;
    // At most the first five bytes are summed, fewer if the span is shorter. This lets a full
    // six-byte frame be passed with its checksum slot ignored.
    for (std::size_t i = 0; i < 5 && i < fiveBytes.size(); ++i)
        sum += fiveBytes[i];
    // The result is the complement of the sum's low byte. For Begin, F0 00 00 00 00 sums to 0xF0,
    // giving 0x0F.
    return static_cast<std::uint8_t>(~sum & 0xFF);
}

std::vector<std::uint8_t> Frame6(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                 std::uint8_t b4)
{
    // The trailing 0 only reserves the slot: Checksum reads just the first five bytes, so it does
    // not affect the result.
    std::vector<std::uint8_t> f{b0, b1, b2, b3, b4, 0};
    f[5] = Checksum(f);
    return f;
}

}  // namespace kvsim
