// controller.h - a simulated serial touch controller of one of the five families.
//
// The controller never reads a clock. Its time is a millisecond counter that only moves when the
// owner says so, which lets the serial-port stand-in drive it from the platform's virtual clock
// and lets tests run in microseconds:
//
//   kvsim::Controller c(kvsim::ControllerConfig::For(kvsim::Family::Vega));
//   c.AdvanceTo(nowMs);                    // first bring the controller to the present ...
//   c.Receive(frameBytes, portSettings);   // ... then hand it what the host wrote just now
//   auto bytes = c.TakeOutput();           // everything the host can read by now
//   auto due = c.NextEventTime();          // when something will happen next (to arm a timer)
//
// A serial stand-in calls AdvanceTo with its clock before every Receive and TakeOutput, and when
// the time given by NextEventTime arrives; bytes it takes are then in its own receive buffer (and
// gone with a purge).
//
// Threading: a Controller is not thread-safe; its owner serialises calls (the serial stand-in
// under its own lock, the kvsim program from one thread).
//
// Line model: the controller understands bytes written at its own baud rate with 8N1. Bytes written
// with other settings are logged as garbled and not understood (they also abort a half-received
// frame). Bytes it sends while the port runs at other settings reach the host as framing garbage:
// one 0x00 for every two bytes when the port is slower, one 0xFE per byte otherwise. The port's
// settings are taken from every Receive and from SetPortSettings; until then the port is taken to
// run at the controller's own rate, 8N1.
//
// Commands answered (answers echo the command byte; 6-byte answers end with their checksum):
//   all but Nash  F0 begin, F1 end (Ross refuses them without p4 = 1 and ignores every command for
//                 beginSettleMs after a begin), EE product and ED development number (Vega, Lyra
//                 big-endian; Atik, Ross as two little-endian halves, high half first);
//   Atik, Ross    E5 coordinate ranges;
//   Vega, Lyra    FF ADC bits; firmware settings read F6 FA F8 FC FE EB E9 and write F5 F9 F7 FB
//                 FD EC EA (the write is echoed); F3 EEPROM read (F3 p1 p2 echoed, then the two
//                 bytes; the word at 7E asked with AA BB answers AA BB while it is erased),
//                 F2 EEPROM write (echoed), EF commit;
//   the variant   E6 own calibration on/off (echoed), E5 last raw point of contact 0, big-endian;
//   Nash          F0, F1, F2 identification (F2 D9 adc kind revision); with an EEPROM (kind 2,
//                 revision >= 0x20): D0+n read of block n (EF is block 31, the header), 80+n write
//                 of block n (echoed; 9F is the header write), F5 commit.
// Refusals: Atik and Ross answer AA <command> 00 00 00 <checksum>; Vega and Lyra a lone AA (also
// for a frame with a wrong checksum); Nash stays silent.
//
// Command frames: 6 bytes with checksum (Nash: 5 bytes, no checksum). An idle controller skips
// the resynchronisation byte 0x00 (Nash: every byte with bit 7 clear). A frame whose bytes are
// more than `interByteTimeoutMs` apart is abandoned.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "kvsim/panel_model.h"
#include "kvsim/touch_script.h"
#include "kvsim/wire.h"

namespace kvsim {

// The firmware settings of Vega and Lyra controllers (served by the read and write commands).
struct FirmwareSettings {
    std::uint32_t jitter = 6;
    std::uint32_t ssd = 36864;          // 24 bits
    std::uint32_t z = 852;              // 16 bits
    std::uint32_t penup = 32;
    std::uint32_t digitalFilter = 7;
    std::uint32_t outer = 255;          // 16 bits
    std::uint32_t adjoin = 12;
    bool operator==(const FirmwareSettings&) const = default;
};

// What a controller says about itself.
struct Identity {
    std::uint32_t productNumber = 0;      // Atik, Ross, Vega, Lyra (0xEE)
    std::uint32_t developmentNumber = 0;  // Atik, Ross, Vega, Lyra (0xED)
    std::uint8_t adcBits = 10;            // Vega, Lyra (0xFF); Nash (identification r2)
    std::uint16_t xRange = 4095;          // Atik, Ross (0xE5); their raw full scale
    std::uint16_t yRange = 4095;
    FirmwareSettings firmware{};          // power-on values
    std::uint8_t nashKind = 2;            // Nash identification r3 (1 or 2)
    std::uint8_t nashRevision = 0x25;     // Nash identification r4 (2 with >= 0x20: has EEPROM)
};

struct ControllerConfig {
    Family family = Family::Vega;
    bool fwCalibVariant = false;          // Vega only: the firmware-calibrating variant
    std::uint32_t baud = 19200;           // 9600 or 19200; Atik and Ross 38400
    Identity identity{};
    PanelModel panel{};
    std::uint32_t reportPeriodMs = 10;    // one touch packet (Lyra: one frame) per period
    std::uint32_t releasePackets = 1;     // not-touching packets sent after a lift
    std::uint32_t responseDelayMs = 0;    // from the last byte of a command to its answer
    std::uint32_t interByteTimeoutMs = 50;
    std::uint32_t beginSettleMs = 0;      // after begin, commands are ignored this long (Ross 500)
    double fwCalibMarginPercent = 2.0;    // where the four firmware-calibration corners lie
    int subDeviceCount = 1;               // 1, or 5 sub-devices each with its own EEPROM (each
                                          // starting with its number as header index, checksum 0)
    bool keepLog = true;                  // record the byte log and frames (off for long runs)

    // The defaults of a family: identity from kvshared.h, baud 19200 (Nash 9600, Atik and Ross
    // 38400), ADC 10 bits (Lyra 12), Ross with its 500 ms settle time after begin.
    static ControllerConfig For(Family family, bool fwCalibVariant = false);
};

// One EEPROM: 256 bytes (Nash: 32 blocks of 4 seven-bit bytes in the first 128). Writes go to the
// working copy; a commit makes it persistent; a power cycle reloads the persistent copy. Erased
// bytes read 0xFF (Nash 0x7F).
struct Eeprom {
    std::array<std::uint8_t, 256> working{};
    std::array<std::uint8_t, 256> persistent{};

    static Eeprom Erased(Family family);
    // Working and persistent copies both holding `image` (the first image.size() bytes).
    static Eeprom WithImage(Family family, std::span<const std::uint8_t> image);
};

enum class FaultKind {
    Silence,            // the command gets no answer at all
    GarbageBefore,      // `bytes` are sent right before the answer
    BadChecksum,        // the answer's checksum is wrong (Nash: r1 gets bit 7, which is invalid)
    BadEchoCommand,     // the answer's first byte is not the command byte (checksum kept valid)
    BadEchoData,        // the answer's last data byte differs from what it should echo
    SecondAttemptOnly,  // a frame is answered only when it arrives again right after itself
    Refuse,             // the family's refusal instead of the answer
    TouchInResponse,    // a touch packet (or `bytes`) is sent after `position` bytes of the answer
    DropPacket,         // the next touch packet is not sent
    TruncatePacket,     // only the first `position` bytes of the next touch packet are sent
};

// A fault applies to the next `count` commands whose command byte is `command` (any command when
// unset; DropPacket and TruncatePacket count touch packets instead). count < 0: until cleared.
struct Fault {
    FaultKind kind = FaultKind::Silence;
    std::optional<std::uint8_t> command;
    int count = 1;
    std::vector<std::uint8_t> bytes;
    std::size_t position = 3;
};

class Controller {
public:
    explicit Controller(ControllerConfig config);

    const ControllerConfig& Config() const { return config_; }
    Family GetFamily() const { return config_.family; }

    // --- time -----------------------------------------------------------------------------
    std::uint64_t Now() const { return now_; }
    void Advance(std::uint64_t elapsedMs) { AdvanceTo(now_ + elapsedMs); }
    // Moves time forward to nowMs (earlier values are ignored), running touch reports and script
    // steps that fall due on the way, each at its own time.
    void AdvanceTo(std::uint64_t nowMs);
    // The time of the next output byte, touch report or script step, if any.
    std::optional<std::uint64_t> NextEventTime() const;

    // --- the line -------------------------------------------------------------------------
    // Bytes the host wrote, at the port's current settings (which also become the port settings
    // for the output).
    void Receive(std::span<const std::uint8_t> bytes, const LineSettings& port);
    void SetPortSettings(const LineSettings& port) { port_ = port; }
    // Every byte due by Now(), as the host sees it at the port's current settings.
    std::vector<std::uint8_t> TakeOutput();
    bool HasOutput() const;

    // --- fingers --------------------------------------------------------------------------
    // Contacts: 0 for Vega and Nash, 0 and 1 for Atik and Ross, 0 to 11 for Lyra. A contact that
    // is down is reported every reportPeriodMs from the moment it goes down; a lift sends
    // `releasePackets` not-touching packets at the last position from the next report on. Lyra
    // reports every contact of a round in one frame, ended by the frame-end packet (header 0x7F
    // while a contact is down, 0x3F for the last frame after all lifted; coordinates 0).
    // Contacts this family reports (ids 0 .. MaxContacts() - 1); other ids throw std::out_of_range.
    int MaxContacts() const;
    void TouchDown(int contact, ScreenPoint p);
    void TouchDownRaw(int contact, RawPoint raw);
    void MoveTo(int contact, ScreenPoint p);
    void MoveToRaw(int contact, RawPoint raw);
    void Lift(int contact);
    void LiftAll();
    // Runs the script's steps at Now() + step.atMs as time advances. A script played while another
    // runs or while a lift is still to be reported starts once that touch is over, its lift reported:
    // touches played back to back happen one after the other, never merged into one.
    void Play(const TouchScript& script);
    bool ScriptRunning() const { return !script_.empty() || !queued_.empty(); }
    // Scripts played and not over: the one running and those waiting for it.
    std::size_t ScriptsPending() const { return queued_.size() + (script_.empty() ? 0 : 1); }
    // The raw point the panel model gives for a screen point on this controller.
    RawPoint RawFor(ScreenPoint p) const;
    // The coordinates a touch packet carries for a raw point (calibrated while the variant's own
    // calibration is on).
    RawPoint ReportedFor(RawPoint raw) const;

    // --- sub-devices, EEPROM, power ---------------------------------------------------------
    void SelectSubDevice(int index);
    int SubDevice() const { return subDevice_; }
    Eeprom& EepromOf(int subDevice) { return eeproms_.at(static_cast<std::size_t>(subDevice)); }
    Eeprom& CurrentEeprom() { return EepromOf(subDevice_); }
    const FirmwareSettings& Firmware() const { return firmware_; }
    bool FwCalibOn() const { return fwCalibOn_; }
    // Power off and on: uncommitted EEPROM words are lost, firmware settings return to their
    // power-on values, the variant's own calibration is on exactly when a valid blob is stored.
    void PowerCycle();

    // --- faults -----------------------------------------------------------------------------
    void InjectFault(Fault fault);
    void ClearFaults();
    // No answer to any command while set (touch packets still flow).
    void SetSilent(bool silent) { silent_ = silent; }
    // The controller is unplugged: it neither hears nor sends anything until Reconnect (which
    // powers it up again).
    void Disconnect();
    void Reconnect();
    bool Connected() const { return connected_; }
    // Another controller takes this one's place: new configuration, EEPROMs erased or holding
    // `image`, powered up afresh. Time, log and port settings stay.
    void SwapController(ControllerConfig config, std::optional<std::vector<std::uint8_t>> image = {});
    // Bytes sent now without being asked.
    void SendUnsolicited(std::span<const std::uint8_t> bytes);
    // A valid answer to `command` (as to a frame with zero parameters) sent now without being asked.
    void SendUnsolicitedResponse(std::uint8_t command);

    // --- log --------------------------------------------------------------------------------
    const std::vector<LogEntry>& Log() const { return log_; }
    std::vector<std::uint8_t> ReceivedBytes() const;   // understood bytes only
    std::vector<std::uint8_t> SentBytes() const;
    // Every complete command frame the controller understood, in order.
    const std::vector<std::vector<std::uint8_t>>& Frames() const { return frames_; }
    void ClearLog();

private:
    struct Contact {
        RawPoint raw{};
        bool down = false;
        std::uint32_t releasesLeft = 0;
    };
    struct Pending {
        std::uint64_t dueMs;
        std::uint8_t byte;
    };

    void ResetVolatile();
    void RunDue(std::uint64_t upToMs);
    void EmitReports();
    void HandleByte(std::uint8_t b);
    void HandleFrame(const std::vector<std::uint8_t>& frame);
    std::optional<std::vector<std::uint8_t>> Answer(const std::vector<std::uint8_t>& frame);
    std::optional<std::vector<std::uint8_t>> AnswerSixByte(const std::vector<std::uint8_t>& f);
    std::optional<std::vector<std::uint8_t>> AnswerNash(const std::vector<std::uint8_t>& f);
    std::vector<std::uint8_t> Refusal(std::uint8_t command) const;
    std::vector<std::uint8_t> TouchPacket(int contact, bool touching, RawPoint p) const;
    void SendTouchPacket(std::vector<std::uint8_t> packet);
    void Send(std::span<const std::uint8_t> bytes, std::uint64_t dueMs);
    Fault* MatchFault(std::uint8_t command, bool touch);
    void UseFault(Fault* fault);
    void EnsureTicking();
    bool Releasing() const;
    void StartQueuedScript();
    std::uint16_t FullScaleX() const;
    std::uint16_t FullScaleY() const;
    bool BlobValid(const std::array<std::uint8_t, 256>& bytes) const;

    ControllerConfig config_;
    std::uint64_t now_ = 0;
    LineSettings port_{};
    bool connected_ = true;
    bool silent_ = false;

    std::vector<std::uint8_t> rx_;            // the frame being received
    std::uint64_t rxLastMs_ = 0;
    std::uint64_t settleUntilMs_ = 0;
    std::vector<std::uint8_t> lastFrame_;     // for SecondAttemptOnly

    std::deque<Pending> out_;
    std::map<int, Contact> contacts_;
    RawPoint lastRaw_{};                       // contact 0's last raw point, kept after a lift
    std::optional<std::uint64_t> nextTickMs_;
    TouchScript script_;
    std::uint64_t scriptStartMs_ = 0;
    std::size_t scriptIndex_ = 0;
    std::deque<TouchScript> queued_;           // played, waiting for the touch before them to end

    std::vector<Eeprom> eeproms_;
    int subDevice_ = 0;
    FirmwareSettings firmware_{};
    bool fwCalibOn_ = false;

    std::vector<Fault> faults_;
    std::vector<LogEntry> log_;
    std::vector<std::vector<std::uint8_t>> frames_;
};

}  // namespace kvsim
