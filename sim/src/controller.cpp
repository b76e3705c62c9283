// controller.cpp - the simulated controller's time, line, fingers, power, faults and log.
// The answers to the commands are in commands.cpp.
#include "kvsim/controller.h"

#include <algorithm>
#include <stdexcept>

#include "kvshared.h"

namespace kvsim {

// Runs the simulated controller on a virtual clock. AdvanceTo and RunDue play queued touch scripts
// and periodic report ticks, in time order, up to a given time. Receive assembles line bytes into
// frames for the command answers. Send queues each outgoing byte with the time it becomes
// readable, and TakeOutput hands the due bytes to the host. Contacts keep the ticks going while
// any finger is down or still owes release packets. Injected faults alter or drop answers and
// touch packets until their count is used up. Power cycle, reconnect and controller swap reload
// volatile state from the persistent EEPROM.
ControllerConfig ControllerConfig::For(Family family, bool fwCalibVariant)
{
    ControllerConfig c;
    c.family = family;
    c.fwCalibVariant = family == Family::Vega && fwCalibVariant;
    const std::uint32_t model = FamilyModelNumber(family);
    switch (family) {
    case Family::Atik:
    case Family::Ross:
        c.baud = KV_BAUD_ATIK_ROSS;
        c.identity.productNumber = (model << 16) | 1u;
        c.identity.developmentNumber = 0x00020011;
        if (family == Family::Ross)
            c.beginSettleMs = 500;
        break;
    case Family::Vega:
        c.baud = KV_BAUD_19200;
        c.identity.productNumber = c.fwCalibVariant
            ? (static_cast<std::uint32_t>(KV_MODEL_NUMBER_VEGA_FWCALIB) << 16) | 1u
            : (model << 16) | KV_VEGA_VARIANT_DEFAULT;
        c.identity.developmentNumber = 0x00030105;
        c.identity.adcBits = 10;
        break;
    case Family::Lyra:
        c.baud = KV_BAUD_19200;
        c.identity.productNumber = (model << 16) | 1u;
        c.identity.developmentNumber = 0x00010002;
        c.identity.adcBits = 12;
        break;
    case Family::Nash:
        c.baud = KV_BAUD_9600;
        c.identity.adcBits = 10;
        break;
    }
    return c;
}

// Erased Nash EEPROM holds 0x7F, matching the 7-bit masking of Nash data in AnswerNash; the other
// families use 0xFF.
Eeprom Eeprom::Erased(Family family)
{
    Eeprom e;
    e.working.fill(family == Family::Nash ? 0x7F : 0xFF);
    e.persistent = e.working;
    return e;
}

Eeprom Eeprom::WithImage(Family family, std::span<const std::uint8_t> image)
{
    Eeprom e = Erased(family);
    // An image shorter than the EEPROM leaves the rest erased; a longer one is cut off at the
    // EEPROM's size.
    const std::size_t n = std::min(image.size(), e.working.size());
    for (std::size_t i = 0; i < n; ++i)
        e.working[i] = family == Family::Nash ? static_cast<std::uint8_t>(image[i] & 0x7F) : image[i];
    e.persistent = e.working;
    return e;
}

namespace {
// The sub-device count is clamped to 1..5, so a zero or negative count still yields one EEPROM.
std::vector<Eeprom> FreshEeproms(const ControllerConfig& config,
                                 const std::optional<std::vector<std::uint8_t>>& image)
{
    const int count = std::clamp(config.subDeviceCount, 1, 5);
    std::vector<Eeprom> eeproms;
    for (int i = 0; i < count; ++i) {
        Eeprom e = image ? Eeprom::WithImage(config.family, *image) : Eeprom::Erased(config.family);
        if (count > 1 && !image) {
            // Each sub-device carries its own index in the header, with checksum 0.
            e.working[126] = 0;
            // Example: the third sub-device gets 00 02 in bytes 126 and 127, the header word that
            // the 0xF3 status query reads at 0x7E.
            e.working[127] = static_cast<std::uint8_t>(i);
            e.persistent = e.working;
        }
        eeproms.push_back(e);
    }
    return eeproms;
}

// Only these two kinds act on touch packets; MatchFault uses this test to keep them apart from
// command faults.
bool IsTouchFault(FaultKind k)
{
    return k == FaultKind::DropPacket || k == FaultKind::TruncatePacket;
}
}  // namespace

// Starts with erased EEPROMs and assumes the host port runs at the controller's own baud until
// told otherwise.
Controller::Controller(ControllerConfig config) : config_(std::move(config))
{
    eeproms_ = FreshEeproms(config_, std::nullopt);
    port_.baud = config_.baud;
    ResetVolatile();
}

// Discards everything that was not committed: working EEPROM, firmware settings, partial input,
// queued output, the settle time and the last frame. Contacts, scripts and ticks survive.
// Calibration comes back on only if the persistent blob is valid.
void Controller::ResetVolatile()
{
    for (Eeprom& e : eeproms_)
        e.working = e.persistent;
    firmware_ = config_.identity.firmware;
    fwCalibOn_ = config_.fwCalibVariant && BlobValid(CurrentEeprom().persistent);
    rx_.clear();
    out_.clear();
    settleUntilMs_ = 0;
    lastFrame_.clear();
}

// --- time ---------------------------------------------------------------------------------

void Controller::AdvanceTo(std::uint64_t nowMs)
{
    // Time never runs backwards; an earlier time is ignored.
    if (nowMs < now_)
        return;
    RunDue(nowMs);
    now_ = nowMs;
}

void Controller::RunDue(std::uint64_t upToMs)
{
    // Handles one event per pass, in time order, up to upToMs, moving now_ to each event's time so
    // later events see the earlier ones' effects.
    for (;;) {
        StartQueuedScript();
        std::optional<std::uint64_t> stepAt;
        if (scriptIndex_ < script_.size())
            stepAt = scriptStartMs_ + script_[scriptIndex_].atMs;
        // Script steps first, so that a finger put down at a tick is reported at that tick.
        if (stepAt && *stepAt <= upToMs && (!nextTickMs_ || *stepAt <= *nextTickMs_)) {
            now_ = std::max(now_, *stepAt);
            const TouchStep step = script_[scriptIndex_++];
            // A finished script is cleared, so StartQueuedScript can start the next queued one on
            // the following pass.
            if (scriptIndex_ == script_.size()) {
                script_.clear();
                scriptIndex_ = 0;
            }
            switch (step.action) {
            case TouchAction::Down:
                step.useRaw ? TouchDownRaw(step.contact, step.raw) : TouchDown(step.contact, step.point);
                break;
            case TouchAction::Move:
                step.useRaw ? MoveToRaw(step.contact, step.raw) : MoveTo(step.contact, step.point);
                break;
            case TouchAction::Up:
                Lift(step.contact);
                break;
            }
            continue;
        }
        // A due tick sends one packet per contact and schedules the next tick.
        if (nextTickMs_ && *nextTickMs_ <= upToMs) {
            now_ = std::max(now_, *nextTickMs_);
            EmitReports();
            continue;
        }
        break;
    }
}

std::optional<std::uint64_t> Controller::NextEventTime() const
{
    std::optional<std::uint64_t> next;
    // Takes the earliest of pending output, the next tick and the next script step, never earlier
    // than now. It returns nullopt when nothing is pending, so a caller can wait its full time.
    auto take = [&](std::uint64_t t) { next = next ? std::min(*next, t) : t; };
    if (!out_.empty())
        take(std::max(out_.front().dueMs, now_));
    if (nextTickMs_)
        take(std::max(*nextTickMs_, now_));
    if (scriptIndex_ < script_.size())
        take(std::max(scriptStartMs_ + script_[scriptIndex_].atMs, now_));
    return next;
}

// --- the line -----------------------------------------------------------------------------

void Controller::Receive(std::span<const std::uint8_t> bytes, const LineSettings& port)
{
    // The port settings are recorded even while disconnected, so TakeOutput judges later output by
    // the latest port.
    port_ = port;
    if (!connected_)
        return;
    // Due events run first, so these bytes come after anything scheduled for this moment.
    RunDue(now_);
    // Bytes sent at any other line settings are logged as garbled and discard a partly assembled
    // frame.
    const bool understood = port.baud == config_.baud && port.dataBits == 8 && port.parity == Parity::None &&
                            port.stopBits == 1;
    for (std::uint8_t b : bytes) {
        if (config_.keepLog)
            log_.push_back({now_, Direction::Received, b, !understood});
        if (understood)
            HandleByte(b);
        else
            rx_.clear();
    }
}

void Controller::HandleByte(std::uint8_t b)
{
    // A gap longer than the inter-byte timeout since the previous byte throws away a partial
    // frame.
    if (!rx_.empty() && now_ - rxLastMs_ > config_.interByteTimeoutMs)
        rx_.clear();
    rxLastMs_ = now_;
    if (config_.family == Family::Nash) {
        // Only a byte with bit 7 set is a command byte; it always starts a frame.
        if (b & 0x80)
            rx_.clear();
        else if (rx_.empty())
            return;
    } else if (rx_.empty() && b == 0x00) {
        return;  // resynchronisation byte
    }
    rx_.push_back(b);
    // At six bytes (five for Nash) the frame is handled. It is copied first because rx_ is cleared
    // before HandleFrame runs.
    if (rx_.size() == FrameLength(config_.family)) {
        const std::vector<std::uint8_t> frame = rx_;
        rx_.clear();
        HandleFrame(frame);
    }
}

void Controller::HandleFrame(const std::vector<std::uint8_t>& frame)
{
    if (config_.keepLog)
        frames_.push_back(frame);
    // The repeat check compares against the previous frame, even one swallowed by settling or
    // silence, so a host retry is recognised.
    const bool repeat = frame == lastFrame_;
    lastFrame_ = frame;
    // While settling after begin, or while silenced, frames are swallowed with no answer and no
    // fault use.
    if (now_ < settleUntilMs_ || silent_)
        return;

    const std::uint8_t cmd = frame[0];
    // Only the first matching fault applies to a frame.
    Fault* fault = MatchFault(cmd, false);
    // SecondAttemptOnly drops the first try and answers an identical retry normally, using up one
    // count.
    if (fault && fault->kind == FaultKind::SecondAttemptOnly) {
        if (!repeat)
            return;
        UseFault(fault);
        fault = nullptr;
    }
    if (fault && fault->kind == FaultKind::Silence) {
        UseFault(fault);
        return;
    }
    if (fault && fault->kind == FaultKind::Refuse) {
        UseFault(fault);
        Send(Refusal(cmd), now_ + config_.responseDelayMs);
        return;
    }

    std::optional<std::vector<std::uint8_t>> answer = Answer(frame);
    // A command with no answer, such as a Nash silence or an empty refusal, uses no fault.
    if (!answer || answer->empty())
        return;
    if (fault) {
        std::vector<std::uint8_t>& a = *answer;
        const bool six = a.size() == 6;
        const bool frameAnswer = a.size() >= 5;  // not a lone refusal byte
        bool applied = true;
        switch (fault->kind) {
        case FaultKind::GarbageBefore:
            a.insert(a.begin(), fault->bytes.begin(), fault->bytes.end());
            break;
        case FaultKind::BadChecksum:
            // A lone refusal byte has nothing to spoil, so the fault stays armed for a later
            // frame. A six-byte answer gets a wrong checksum byte; a five-byte Nash answer gets
            // bit 7 set in a data byte.
            if (!frameAnswer)
                applied = false;
            else if (six)
                a[5] ^= 0x5A;
            else
                a[1] |= 0x80;
            break;
        case FaultKind::BadEchoCommand:
        case FaultKind::BadEchoData:
            if (!frameAnswer) {
                applied = false;
                break;
            }
            // Flips the low bit of the command byte or of the last data byte, then recomputes the
            // checksum, so only the echo is wrong.
            a[fault->kind == FaultKind::BadEchoCommand ? 0 : 4] ^= 0x01;
            if (six)
                a[5] = Checksum(a);
            break;
        case FaultKind::TouchInResponse: {
            std::vector<std::uint8_t> packet = fault->bytes;
            // With no bytes given, the inserted packet reports contact 0's current point as
            // touching, or the point 512, 512 when contact 0 is not down.
            if (packet.empty()) {
                auto it = contacts_.find(0);
                packet = TouchPacket(0, true, it != contacts_.end() ? ReportedFor(it->second.raw) : RawPoint{512, 512});
            }
            // The packet goes in at the fault's position, capped at the answer's end; position 0
            // puts it before the answer.
            const std::size_t at = std::min(fault->position, a.size());
            a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), packet.begin(), packet.end());
            break;
        }
        default:
            break;
        }
        if (applied)
            UseFault(fault);
    }
    Send(*answer, now_ + config_.responseDelayMs);
}

// Output stays in order: no byte is due before the byte queued ahead of it, so a touch packet
// waits behind a delayed answer.
void Controller::Send(std::span<const std::uint8_t> bytes, std::uint64_t dueMs)
{
    if (!connected_)
        return;
    if (!out_.empty())
        dueMs = std::max(dueMs, out_.back().dueMs);
    for (std::uint8_t b : bytes) {
        out_.push_back({dueMs, b});
        if (config_.keepLog)
            log_.push_back({dueMs, Direction::Sent, b, false});
    }
}

std::vector<std::uint8_t> Controller::TakeOutput()
{
    RunDue(now_);
    // At mismatched settings the host reads noise in place of the bytes. A slower host port sees
    // 0x00 for every other byte, so six bytes arrive as three zeros; any other mismatch gives 0xFE
    // per byte. The bytes are consumed either way.
    const bool clean = port_.baud == config_.baud && port_.dataBits == 8 && port_.parity == Parity::None &&
                       port_.stopBits == 1;
    std::vector<std::uint8_t> bytes;
    std::size_t n = 0;
    while (!out_.empty() && out_.front().dueMs <= now_) {
        const std::uint8_t b = out_.front().byte;
        out_.pop_front();
        if (clean)
            bytes.push_back(b);
        else if (port_.baud < config_.baud) {
            if (n++ % 2 == 0)
                bytes.push_back(0x00);
        } else
            bytes.push_back(0xFE);
    }
    return bytes;
}

bool Controller::HasOutput() const
{
    // A due tick also counts, because TakeOutput runs due events before collecting output.
    return (!out_.empty() && out_.front().dueMs <= now_) || (nextTickMs_ && *nextTickMs_ <= now_);
}

// --- fingers ------------------------------------------------------------------------------

int Controller::MaxContacts() const
{
    switch (config_.family) {
    case Family::Atik:
    case Family::Ross: return 2;
    case Family::Lyra: return 12;
    default: return 1;
    }
}

std::uint16_t Controller::FullScaleX() const
{
    switch (config_.family) {
    case Family::Atik:
    case Family::Ross: return config_.identity.xRange;
    case Family::Nash: return 1023;
    // Other families use the ADC width: 10 bits gives 1023 and 12 bits gives 4095. The shift is
    // capped at 16.
    default: return static_cast<std::uint16_t>((1u << std::min<unsigned>(config_.identity.adcBits, 16)) - 1);
    }
}

std::uint16_t Controller::FullScaleY() const
{
    if (config_.family == Family::Atik || config_.family == Family::Ross)
        return config_.identity.yRange;
    return FullScaleX();
}

RawPoint Controller::RawFor(ScreenPoint p) const
{
    return config_.panel.ToRaw(p, FullScaleX(), FullScaleY());
}

void Controller::EnsureTicking()
{
    if (!nextTickMs_)
        nextTickMs_ = now_;
}

void Controller::TouchDownRaw(int contact, RawPoint raw)
{
    // Throws for contact ids the family cannot report.
    if (contact < 0 || contact >= MaxContacts())
        throw std::out_of_range("contact id outside the family's contacts");
    Contact& c = contacts_[contact];
    c.raw = raw;
    // Only contact 0 feeds the last-raw-point query.
    if (contact == 0)
        lastRaw_ = raw;
    c.down = true;
    // Putting a finger down again cancels its pending release packets.
    c.releasesLeft = 0;
    EnsureTicking();
}

void Controller::TouchDown(int contact, ScreenPoint p)
{
    TouchDownRaw(contact, RawFor(p));
}

void Controller::MoveToRaw(int contact, RawPoint raw)
{
    auto it = contacts_.find(contact);
    // Moving a finger that is not down acts as putting it down.
    if (it == contacts_.end() || !it->second.down)
        return TouchDownRaw(contact, raw);
    it->second.raw = raw;
    if (contact == 0)
        lastRaw_ = raw;
}

void Controller::MoveTo(int contact, ScreenPoint p)
{
    MoveToRaw(contact, RawFor(p));
}

void Controller::Lift(int contact)
{
    auto it = contacts_.find(contact);
    if (it == contacts_.end() || !it->second.down)
        return;
    it->second.down = false;
    // At least one not-touching packet is sent, even when releasePackets is 0.
    it->second.releasesLeft = std::max<std::uint32_t>(config_.releasePackets, 1);
    EnsureTicking();
}

void Controller::LiftAll()
{
    for (auto& [id, c] : contacts_)
        if (c.down)
            Lift(id);
}

void Controller::Play(const TouchScript& script)
{
    // Stable sorting keeps steps with equal times in their given order, for example a Down before
    // a Move at 0 ms. The script's times count from the moment StartQueuedScript takes it from the
    // queue, not from this call.
    TouchScript sorted = script;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TouchStep& a, const TouchStep& b) { return a.atMs < b.atMs; });
    queued_.push_back(std::move(sorted));
    RunDue(now_);
}

bool Controller::Releasing() const
{
    return std::any_of(contacts_.begin(), contacts_.end(),
                       [](const auto& entry) { return !entry.second.down && entry.second.releasesLeft > 0; });
}

// A finger put down again before its not-touching packets went out would cancel them: the next
// script waits for them.
void Controller::StartQueuedScript()
{
    while (script_.empty() && !queued_.empty() && !Releasing()) {
        script_ = std::move(queued_.front());
        queued_.pop_front();
        scriptStartMs_ = now_;
        scriptIndex_ = 0;
    }
}

void Controller::EmitReports()
{
    bool anyDown = false;
    // A down contact sends a touching packet each tick. After lifting, it sends one not-touching
    // packet per tick until its releases run out, and is then removed.
    for (auto it = contacts_.begin(); it != contacts_.end();) {
        Contact& c = it->second;
        if (c.down) {
            anyDown = true;
            SendTouchPacket(TouchPacket(it->first, true, ReportedFor(c.raw)));
        } else if (c.releasesLeft > 0) {
            --c.releasesLeft;
            SendTouchPacket(TouchPacket(it->first, false, ReportedFor(c.raw)));
        }
        if (!c.down && c.releasesLeft == 0)
            it = contacts_.erase(it);
        else
            ++it;
    }
    // Lyra closes every tick with a frame that marks whether any finger is down.
    if (config_.family == Family::Lyra)
        SendTouchPacket(Frame6(anyDown ? 0x7F : 0x3F, 0, 0, 0, 0));
    // Ticks stop once no contact remains; a report period of 0 is treated as 1 ms.
    if (contacts_.empty())
        nextTickMs_.reset();
    else
        nextTickMs_ = now_ + std::max<std::uint32_t>(config_.reportPeriodMs, 1);
}

std::vector<std::uint8_t> Controller::TouchPacket(int contact, bool touching, RawPoint p) const
{
    // Only the low four bits of the contact id go into the packet.
    const auto id = static_cast<std::uint8_t>(contact & 0x0F);
    switch (config_.family) {
    case Family::Atik:
    case Family::Ross:
        // Six-byte families send x and y little-endian after the status byte.
        return Frame6(static_cast<std::uint8_t>((touching ? 0x70 : 0x40) | id), p.x & 0xFF, p.x >> 8, p.y & 0xFF,
                      p.y >> 8);
    case Family::Vega:
        return Frame6(touching ? 0x70 : 0x30, p.x & 0xFF, p.x >> 8, p.y & 0xFF, p.y >> 8);
    case Family::Lyra:
        return Frame6(static_cast<std::uint8_t>((touching ? 0x70 : 0x30) | id), p.x & 0xFF, p.x >> 8,
                      p.y & 0xFF, p.y >> 8);
    case Family::Nash: {
        // Nash packs each coordinate, capped at 1023, into two 7-bit bytes; x = 700 goes out as 5
        // and 60.
        const unsigned x = std::min<unsigned>(p.x, 1023);
        const unsigned y = std::min<unsigned>(p.y, 1023);
        return {static_cast<std::uint8_t>(touching ? 0xFF : 0xBF), static_cast<std::uint8_t>(x >> 7),
                static_cast<std::uint8_t>(x & 0x7F), static_cast<std::uint8_t>(y >> 7),
                static_cast<std::uint8_t>(y & 0x7F)};
    }
    }
    return {};
}

void Controller::SendTouchPacket(std::vector<std::uint8_t> packet)
{
    // A touch fault skips the command check. DropPacket sends nothing, and TruncatePacket keeps
    // only the first `position` bytes.
    if (Fault* f = MatchFault(0, true)) {
        if (f->kind == FaultKind::DropPacket)
            packet.clear();
        else
            packet.resize(std::min(packet.size(), f->position));
        UseFault(f);
    }
    Send(packet, now_);
}

// --- sub-devices and power ----------------------------------------------------------------

void Controller::SelectSubDevice(int index)
{
    // Power cycles keep the selection; only SwapController returns to sub-device 0.
    if (index < 0 || index >= static_cast<int>(eeproms_.size()))
        throw std::out_of_range("no such sub-device");
    subDevice_ = index;
}

void Controller::PowerCycle()
{
    ResetVolatile();
}

// --- faults -------------------------------------------------------------------------------

void Controller::InjectFault(Fault fault)
{
    faults_.push_back(std::move(fault));
}

void Controller::ClearFaults()
{
    faults_.clear();
}

Fault* Controller::MatchFault(std::uint8_t command, bool touch)
{
    for (Fault& f : faults_) {
        if (f.count == 0 || IsTouchFault(f.kind) != touch)
            continue;
        if (!touch && f.command && *f.command != command)
            continue;
        return &f;
    }
    return nullptr;
}

void Controller::UseFault(Fault* fault)
{
    // A fault used for the last time is erased, which leaves the caller's pointer dangling;
    // callers do not touch it after this call.
    if (fault->count > 0 && --fault->count == 0)
        faults_.erase(faults_.begin() + (fault - faults_.data()));
}

void Controller::Disconnect()
{
    // Pending output and partial input are lost, while contacts and scripts remain.
    connected_ = false;
    out_.clear();
    rx_.clear();
}

void Controller::Reconnect()
{
    connected_ = true;
    // Reconnecting acts like power-up: uncommitted EEPROM and firmware changes are discarded.
    ResetVolatile();
}

void Controller::SwapController(ControllerConfig config, std::optional<std::vector<std::uint8_t>> image)
{
    config_ = std::move(config);
    // A supplied image goes unchanged into every sub-device's EEPROM, without the per-device index
    // header.
    eeproms_ = FreshEeproms(config_, image);
    subDevice_ = 0;
    contacts_.clear();
    nextTickMs_.reset();
    ResetVolatile();
}

void Controller::SendUnsolicited(std::span<const std::uint8_t> bytes)
{
    // The bytes are due now but still queue behind any pending answer.
    Send(bytes, now_);
}

void Controller::SendUnsolicitedResponse(std::uint8_t command)
{
    if (config_.family == Family::Nash) {
        // Nash frames set bit 7 on the command byte, and identify (0xF2) gets the same second byte
        // as its normal answer.
        const std::uint8_t r1 = command == 0xF2 ? 0xD9 : 0;
        const std::uint8_t frame[5] = {static_cast<std::uint8_t>(command | 0x80), r1, 0, 0, 0};
        Send(frame, now_);
    } else {
        Send(Frame6(command, 0, 0, 0, 0), now_);
    }
}

// --- log ----------------------------------------------------------------------------------

std::vector<std::uint8_t> Controller::ReceivedBytes() const
{
    std::vector<std::uint8_t> bytes;
    // Garbled bytes are left out, so this is what the controller could read; it is empty unless
    // keepLog was set.
    for (const LogEntry& e : log_)
        if (e.direction == Direction::Received && !e.garbled)
            bytes.push_back(e.byte);
    return bytes;
}

std::vector<std::uint8_t> Controller::SentBytes() const
{
    std::vector<std::uint8_t> bytes;
    for (const LogEntry& e : log_)
        if (e.direction == Direction::Sent)
            bytes.push_back(e.byte);
    return bytes;
}

void Controller::ClearLog()
{
    log_.clear();
    frames_.clear();
}

}  // namespace kvsim
