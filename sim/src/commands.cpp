// commands.cpp - how each family answers a command frame, and the firmware calibration of the
// calibrating Vega variant.
#include <algorithm>
#include <cmath>

#include "kvsim/controller.h"

namespace kvsim {

namespace {
// Turns one received command frame into the controller's answer bytes, or into no answer at all.
// Answer handles Nash first, then refuses six-byte frames with a wrong checksum, and sends the
// rest to AnswerSixByte. Both answer paths read and change the selected sub-device's working
// EEPROM and the firmware settings. Writes survive a reset only after a commit copies them into
// the persistent image. When the calibrating Vega variant has calibration on, ReportedFor maps
// each raw touch through a four-corner blob stored at kBlobAddress, and BlobValid decides whether
// that blob is usable.
constexpr std::size_t kBlobAddress = 0x80;

// Extracts the byte of v that starts at bit `shift`; B(0x12345678, 8) gives 0x56.
std::uint8_t B(std::uint32_t v, int shift)
{
    return static_cast<std::uint8_t>((v >> shift) & 0xFF);
}

// One calibration corner in raw coordinates, held as doubles for the Newton solve in ReportedFor.
struct Corner {
    double x;
    double y;
};
}  // namespace

// Families refuse differently: Atik and Ross echo the command in a six-byte frame led by 0xAA,
// Vega and Lyra send that single byte, and Nash replies with nothing, for which HandleFrame sends
// no bytes.
std::vector<std::uint8_t> Controller::Refusal(std::uint8_t command) const
{
    switch (config_.family) {
    case Family::Atik:
    case Family::Ross: return Frame6(0xAA, command, 0, 0, 0);
    case Family::Vega:
    case Family::Lyra: return {0xAA};
    case Family::Nash: return {};
    }
    return {};
}

std::optional<std::vector<std::uint8_t>> Controller::Answer(const std::vector<std::uint8_t>& frame)
{
    if (config_.family == Family::Nash)
        return AnswerNash(frame);
    // A frame whose last byte does not match the checksum is refused, naming the frame's command
    // byte.
    if (frame[5] != Checksum(frame))
        return Refusal(frame[0]);
    return AnswerSixByte(frame);
}

std::optional<std::vector<std::uint8_t>> Controller::AnswerSixByte(const std::vector<std::uint8_t>& f)
{
    const std::uint8_t cmd = f[0], p1 = f[1], p2 = f[2], p3 = f[3], p4 = f[4];
    const Identity& id = config_.identity;
    const bool atikRoss = config_.family == Family::Atik || config_.family == Family::Ross;
    auto reply = [cmd](std::uint32_t r1, std::uint32_t r2, std::uint32_t r3, std::uint32_t r4) {
        return Frame6(cmd, static_cast<std::uint8_t>(r1), static_cast<std::uint8_t>(r2),
                      static_cast<std::uint8_t>(r3), static_cast<std::uint8_t>(r4));
    };
    auto echo = [&] { return Frame6(cmd, p1, p2, p3, p4); };
    // Atik and Ross send 32-bit numbers as two little-endian halves, the high half first.
    auto number = [&](std::uint32_t v) {
        // Example for v = 0x12345678: Atik and Ross answer 34 12 78 56, the other families 12 34
        // 56 78.
        return atikRoss ? reply(B(v, 16), B(v, 24), B(v, 0), B(v, 8)) : reply(B(v, 24), B(v, 16), B(v, 8), B(v, 0));
    };
    // Taken once, so every read, write and commit below acts on the currently selected
    // sub-device's EEPROM.
    Eeprom& eeprom = CurrentEeprom();

    switch (cmd) {
    case 0xF0:  // begin
    case 0xF1:  // end
        // Ross accepts begin and end only when the last parameter byte is 1.
        if (config_.family == Family::Ross && p4 != 1)
            return Refusal(cmd);
        // Begin still echoes this frame, but every later frame is swallowed until the settle time
        // passes (see HandleFrame).
        if (cmd == 0xF0 && config_.beginSettleMs > 0)
            settleUntilMs_ = now_ + config_.beginSettleMs;
        return echo();
    case 0xEE:  // product number
        return number(id.productNumber);
    case 0xED:  // development number
        return number(id.developmentNumber);
    case 0xE5:
        if (atikRoss)  // coordinate ranges
            return reply(B(id.xRange, 0), B(id.xRange, 8), B(id.yRange, 0), B(id.yRange, 8));
        // The calibrating Vega variant reports contact 0's last raw point, big-endian; the other
        // non-Atik/Ross families refuse this command.
        if (config_.fwCalibVariant)  // the uncalibrated point of the last touch
            return reply(B(lastRaw_.x, 8), B(lastRaw_.x, 0), B(lastRaw_.y, 8), B(lastRaw_.y, 0));
        return Refusal(cmd);
    default:
        break;
    }
    // Beyond the commands above, Atik and Ross refuse everything.
    if (atikRoss)
        return Refusal(cmd);

    FirmwareSettings& fw = firmware_;
    switch (cmd) {
    // Queries return the current setting in the low reply bytes, most significant first. Each
    // setter below reads the same layout from the parameter bytes and echoes the frame.
    case 0xFF: return reply(0, 0, 0, id.adcBits);
    case 0xF6: return reply(0, 0, 0, fw.jitter);
    case 0xFA: return reply(0, B(fw.ssd, 16), B(fw.ssd, 8), B(fw.ssd, 0));
    case 0xF8: return reply(0, 0, B(fw.z, 8), B(fw.z, 0));
    case 0xFC: return reply(0, 0, 0, fw.penup);
    case 0xFE: return reply(0, 0, 0, fw.digitalFilter);
    case 0xEB: return reply(0, 0, B(fw.outer, 8), B(fw.outer, 0));
    case 0xE9: return reply(0, 0, 0, fw.adjoin);
    case 0xF5: fw.jitter = p4; return echo();
    // Example: p2 = 01, p3 = 02, p4 = 03 stores ssd 0x010203, and a later 0xFA query answers 00 01
    // 02 03.
    case 0xF9: fw.ssd = (std::uint32_t{p2} << 16) | (std::uint32_t{p3} << 8) | p4; return echo();
    case 0xF7: fw.z = (std::uint32_t{p3} << 8) | p4; return echo();
    case 0xFB: fw.penup = p4; return echo();
    case 0xFD: fw.digitalFilter = p4; return echo();
    case 0xEC: fw.outer = (std::uint32_t{p3} << 8) | p4; return echo();
    case 0xEA: fw.adjoin = p4; return echo();
    case 0xF3: {  // EEPROM read; the header word with AA BB is the status query
        // The address is forced even, so a word is bytes a and a + 1, and a + 1 stays inside the
        // 256-byte image.
        const std::size_t a = p2 & 0xFE;
        std::uint8_t r3 = eeprom.working[a], r4 = eeprom.working[a + 1];
        // An erased header word (FF FF) answers the status query with AA BB; a stored word is
        // returned as it is.
        if (p2 == 0x7E && p3 == 0xAA && p4 == 0xBB && r3 == 0xFF && r4 == 0xFF) {
            r3 = 0xAA;  // nothing stored
            r4 = 0xBB;
        }
        return Frame6(cmd, p1, p2, r3, r4);
    }
    // Only the working copy changes; a power cycle or reconnect restores the persistent copy
    // unless 0xEF committed first.
    case 0xF2: {  // EEPROM write of one word
        const std::size_t a = p2 & 0xFE;
        eeprom.working[a] = p3;
        eeprom.working[a + 1] = p4;
        return echo();
    }
    case 0xEF:  // commit
        eeprom.persistent = eeprom.working;
        return echo();
    case 0xE6:  // firmware calibration on or off
        if (!config_.fwCalibVariant)
            return Refusal(cmd);
        // Any nonzero last byte turns calibration on, and ReportedFor checks this flag for every
        // touch report.
        fwCalibOn_ = p4 != 0;
        return echo();
    default:
        return Refusal(cmd);
    }
}

// Nash frames carry no checksum, and their data bytes have bit 7 clear, so EEPROM contents are
// stored and returned as 7-bit values.
std::optional<std::vector<std::uint8_t>> Controller::AnswerNash(const std::vector<std::uint8_t>& f)
{
    const std::uint8_t cmd = f[0];
    const Identity& id = config_.identity;
    using Bytes = std::vector<std::uint8_t>;
    switch (cmd) {
    case 0xF0:
    case 0xF1: return Bytes{cmd, 0, 0, 0, 0};
    // The identify answer carries a fixed second byte, then the ADC bits, kind and revision from
    // the identity.
    case 0xF2: return Bytes{0xF2, 0xD9, id.adcBits, id.nashKind, id.nashRevision};
    default: break;
    }
    // Only kind 2 from revision 0x20 on has an EEPROM; without one, every other command gets no
    // reply.
    const bool hasEeprom = id.nashKind == 2 && id.nashRevision >= 0x20;
    if (!hasEeprom)
        return std::nullopt;
    Eeprom& eeprom = CurrentEeprom();
    if (cmd >= 0xD0 && cmd <= 0xEF) {  // read of block n; 0xEF (block 31) is the status query
        // Each of the 32 blocks is four bytes; for example, command 0xD5 reads block 5, which is
        // bytes 20 to 23.
        const std::size_t base = 4u * (cmd - 0xD0u);
        return Bytes{cmd, static_cast<std::uint8_t>(eeprom.working[base] & 0x7F),
                     static_cast<std::uint8_t>(eeprom.working[base + 1] & 0x7F),
                     static_cast<std::uint8_t>(eeprom.working[base + 2] & 0x7F),
                     static_cast<std::uint8_t>(eeprom.working[base + 3] & 0x7F)};
    }
    if (cmd >= 0x80 && cmd <= 0x9F) {  // write of block n; 0x9F (block 31) is the header write
        const std::size_t base = 4u * (cmd - 0x80u);
        for (std::size_t i = 0; i < 4; ++i)
            eeprom.working[base + i] = f[1 + i] & 0x7F;
        // A block write answers with the received frame unchanged.
        return f;
    }
    if (cmd == 0xF5) {  // commit
        eeprom.persistent = eeprom.working;
        return Bytes{cmd, 0, 0, 0, 0};
    }
    return std::nullopt;
}

// --- firmware calibration -------------------------------------------------------------------

bool Controller::BlobValid(const std::array<std::uint8_t, 256>& bytes) const
{
    // The blob is eight big-endian 16-bit words followed by a checksum byte: the one's complement
    // of the sum of each word's low byte only.
    unsigned sum = 0;
    for (std::size_t k = 0; k < 8; ++k)
        sum += bytes[kBlobAddress + 2 * k + 1];
    const auto expected = static_cast<std::uint8_t>(~sum & 0xFF);
    // A blob with all 17 bytes at 0xFF counts as erased and is rejected outright.
    bool erased = true;
    for (std::size_t i = 0; i < 17; ++i)
        erased = erased && bytes[kBlobAddress + i] == 0xFF;
    return !erased && bytes[kBlobAddress + 16] == expected;
}

RawPoint Controller::ReportedFor(RawPoint raw) const
{
    // Raw points pass through unchanged unless the variant has calibration on and the current
    // sub-device's working EEPROM holds a valid blob.
    if (!config_.fwCalibVariant || !fwCalibOn_)
        return raw;
    const auto& e = eeproms_.at(static_cast<std::size_t>(subDevice_)).working;
    if (!BlobValid(e))
        return raw;
    auto value = [&](std::size_t k) { return static_cast<double>((e[kBlobAddress + 2 * k] << 8) | e[kBlobAddress + 2 * k + 1]); };
    // Corners in blob order: top-left, top-right, bottom-right, bottom-left.
    const Corner tl{value(0), value(1)}, tr{value(2), value(3)}, br{value(4), value(5)}, bl{value(6), value(7)};

    // Solve the bilinear patch through the four corners for (u, v) by Newton's method.
    double u = 0.5, v = 0.5;
    // Thirty Newton steps from the patch centre find the (u, v) whose bilinear blend of the four
    // corners equals the raw point. A near-singular Jacobian gives up and reports the raw point.
    for (int i = 0; i < 30; ++i) {
        const double px = (1 - u) * (1 - v) * tl.x + u * (1 - v) * tr.x + u * v * br.x + (1 - u) * v * bl.x;
        const double py = (1 - u) * (1 - v) * tl.y + u * (1 - v) * tr.y + u * v * br.y + (1 - u) * v * bl.y;
        const double dxu = (1 - v) * (tr.x - tl.x) + v * (br.x - bl.x);
        const double dxv = (1 - u) * (bl.x - tl.x) + u * (br.x - tr.x);
        const double dyu = (1 - v) * (tr.y - tl.y) + v * (br.y - bl.y);
        const double dyv = (1 - u) * (bl.y - tl.y) + u * (br.y - tr.y);
        const double det = dxu * dyv - dxv * dyu;
        if (std::fabs(det) < 1e-9)
            return raw;
        const double ex = raw.x - px, ey = raw.y - py;
        // Cramer's rule on the 2x2 Jacobian gives the step that removes the current error to first
        // order.
        u += (ex * dyv - ey * dxv) / det;
        v += (ey * dxu - ex * dyu) / det;
    }
    // The margin, clamped below one half, leaves a border on each side. With 5 percent, u = 0
    // becomes 0.05 * 1023 = 51 and u = 1 becomes 972. Output always lies in 0..1023, whatever the
    // ADC width.
    const double m = std::clamp(config_.fwCalibMarginPercent / 100.0, 0.0, 0.49);
    auto out = [m](double t) {
        return static_cast<std::uint16_t>(std::lround(std::clamp(m + t * (1 - 2 * m), 0.0, 1.0) * 1023.0));
    };
    return RawPoint{out(u), out(v)};
}

}  // namespace kvsim
