// The correlator profile: one-byte commands (line switches, delay loads, port speed, capture) and
// the packet stream the correlator sends on its own while capture is on.
#include <cinttypes>
#include <cstdio>

#include "mountsim/profiles.h"

namespace mountsim {

namespace {
// A BAUD_RATE command's argument 0 to 2 indexes this table, and 57600 is also packetTime's
// fallback.
constexpr int RATES[] = {57600, 115200, 230400};

void appendValue(std::string& out, uint64_t value, std::size_t width) {
    if (width == 0) return;
    // A width under 16 digits keeps only the low 4*width bits, so a value that does not fit is
    // truncated rather than widened. A width over 16 is padded with leading zeros. Example: 0x1234
    // at width 3 appends "234".
    if (width < 16) value &= (uint64_t{1} << (4 * width)) - 1;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIX64, value);
    if (width > 16) out.append(width - 16, '0');
    // This points at the last min(width, 16) of the 16 printed digits.
    out.append(hex + 16 - (width < 16 ? width : 16));
}

Emission packetSource(MountModel& model, Clock::time_point now) {
    CorrelatorState& c = model.correlator;
    if (!c.capture) return {};
    Emission e;
    switch (c.pace) {
        // Before nextDue only the time to ask again is returned. Otherwise one packet goes out and
        // the next falls one packet transmission time later. nextDue is reset to zero when capture
        // starts, so the first packet leaves at once.
        case CorrelatorState::Pace::Paced:
            if (now < c.nextDue) {
                e.next = c.nextDue;
                return e;
            }
            c.nextDue = now + c.packetTime();
            e.next = c.nextDue;
            break;
        case CorrelatorState::Pace::Unpaced:
            // Unpaced output asks to be called again right away, so packets follow back to back.
            e.next = now;
            break;
        case CorrelatorState::Pace::Released:
            // Each released packet is spent once. With none left the source returns an empty
            // emission with no time to ask again.
            if (c.released <= 0) return {};
            --c.released;
            e.next = now;
            break;
    }
    ++c.packetsSent;
    e.name = "packet";
    e.bytes = c.packet();
    return e;
}
}  // namespace

std::string CorrelatorState::header() const {
    char text[32];
    // Four bytes as two hex digits each, then the clock as eight digits: 16 characters, the fixed
    // 16 in packetLength.
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%08" PRIX32, first & 0xFF, bits & 0xFF, lines & 0xFF,
                  channels & 0xFF, clock);
    return text;
}

std::size_t CorrelatorState::packetLength() const {
    return (lines + baselines() * channels) * width() + 16;
}

std::string CorrelatorState::packet() const {
    std::string out = header();
    out.reserve(packetLength() + 1);
    const std::size_t w = width();
    // Counts last line first, then the baselines in reverse pair order.
    for (std::size_t i = lines; i-- > 0;) appendValue(out, i < counts.size() ? counts[i] : 0, w);
    for (std::size_t k = baselines(); k-- > 0;) {
        // A missing baseline vector, or a channel beyond its size, is sent as 0.
        const std::vector<uint64_t>* values = k < channelValues.size() ? &channelValues[k] : nullptr;
        for (std::size_t j = 0; j < channels; ++j)
            appendValue(out, values && j < values->size() ? (*values)[j] : 0, w);
    }
    out += '\r';
    return out;
}

std::chrono::nanoseconds CorrelatorState::packetTime() const {
    // Ten bit times per byte, the '\r' included. Example: 65 bytes at 57600 baud take 650 / 57600
    // s, about 11.3 ms. A baud of zero or below falls back to 57600.
    const double seconds = static_cast<double>(packetLength() + 1) * 10.0 / (baud > 0 ? baud : 57600);
    return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}

void CorrelatorState::command(unsigned char byte) {
    // The low nibble chooses the command and the high nibble is its argument.
    const unsigned code = byte & 0x0F, arg = byte >> 4;
    if (load_ == Load::Nibbles) {
        if (code == DELAY_NIBBLE && nibbles_ < 8) {
            // Nibbles build the value least significant first. Example: nibbles 1, 2, … 8 give
            // 0x87654321.
            assembling_ |= static_cast<uint32_t>(arg) << (4 * nibbles_);
            ++nibbles_;
            return;
        }
        // The load completes only after exactly eight nibbles; it then stores the value for the
        // selected line and counts one load for it.
        if (code == DELAY_END && nibbles_ == 8) {
            delayTicks[selected_] = assembling_;
            ++loads[selected_];
            load_ = Load::None;
            return;
        }
        // Any other byte breaks the load and counts it once. It then goes through the switch below
        // as an ordinary command, and broken_ keeps stray() from counting the same load twice.
        ++interleavedLoads;
        broken_ = true;
        load_ = Load::None;
    }
    auto stray = [this] {
        // Until the next DELAY_BEGIN clears broken_, further stray load bytes add nothing to
        // interleavedLoads.
        if (!broken_) ++interleavedLoads;
        broken_ = true;
        load_ = Load::None;
    };
    switch (code) {
        case SELECT_LINE:
            selected_ = static_cast<int>(arg);
            load_ = Load::Selected;
            return;
        case DELAY_BEGIN:
            // A delay load may begin only straight after SELECT_LINE, since every other command
            // resets load_ to None.
            if (load_ != Load::Selected) return stray();
            load_ = Load::Nibbles;
            broken_ = false;
            nibbles_ = 0;
            assembling_ = 0;
            return;
        case DELAY_NIBBLE:
        case DELAY_END:
            return stray();
        case LINE_FLAGS:
            // Bit 0 of the argument enables the selected line and bit 1 powers it. Example:
            // argument 3 sets both.
            enabled[selected_] = (arg & 1) != 0;
            powered[selected_] = (arg & 2) != 0;
            break;
        case BAUD_RATE:
            // Arguments 3 to 15 leave the speed unchanged.
            if (arg < 3) baud = RATES[arg];
            break;
        case CAPTURE:
            capture = arg != 0;
            if (capture) nextDue = {};
            break;
        default:
            break;
    }
    load_ = Load::None;
}

void installCorrelator(Dispatch& dispatch) {
    dispatch.on(Pattern::any(), [](const std::string& command, MountModel& model) {
        // Each command is handed to the correlator by its first byte alone, and no reply is ever
        // sent.
        if (!command.empty()) model.correlator.command(static_cast<unsigned char>(command[0]));
        return Reply::none();
    });
    dispatch.emit(packetSource);
}

}  // namespace mountsim
