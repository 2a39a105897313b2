// The simulated camera micro-controller.
#include "MorvMicroModel.h"

#include <algorithm>

namespace morvsim {
namespace {

// START opens every request and data reply frame, while ACK and NAK replies are the two bytes {ACK
// or NAK, 0}.
constexpr uint8_t START = 0xA5;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
// REGULATE_TEMP2 is 130, above any 4-bit header command, so it is never read from a header;
// receive gives it to command-2 frames whose first payload byte has bit 0x10 set.
constexpr uint16_t REGULATE_TEMP2 = 130;
// I2C keys are (device << 8) | register, so these are registers 14 and 16 of device 0xA6; with
// aoEcho on, reading register 14 answers the value last written to register 16.
constexpr uint16_t AO_ECHO_REGISTER = 0xA600 + 14;
constexpr uint16_t AO_ECHO_SOURCE = 0xA600 + 16;
constexpr uint8_t EEPROM_DEVICE = 0xA0;

// Big-endian word at `at`, or 0 when fewer than two bytes remain, so a short payload reads as zero
// instead of past its end.
uint16_t be(const std::vector<uint8_t>& p, std::size_t at) {
    return at + 1 < p.size() ? static_cast<uint16_t>(p[at] << 8 | p[at + 1]) : 0;
}

// Builds a data reply: START, then a header with the command in the high nibble plus the byte
// count, then the bytes, padded to an even length; data(6, {0x41, 0x05}) gives {A5, 62, 41, 05}.
MicroReply data(uint16_t command, const std::vector<uint8_t>& bytes) {
    MicroReply r;
    r.bytes = {START, static_cast<uint8_t>((command << 4) + bytes.size())};
    r.bytes.insert(r.bytes.end(), bytes.begin(), bytes.end());
    if (r.bytes.size() % 2 != 0) r.bytes.push_back(0);
    return r;
}

MicroReply ack() {
    return MicroReply{{ACK, 0}, false, false};
}

MicroReply nak() {
    return MicroReply{{NAK, 0}, false, false};
}

}  // namespace

// The low nibble of the header is the payload length except for three commands: MC_TX_BYTES
// carries 1 + its count byte; MC_SYSTEM carries 4 for sub 5, 2 for subs 7 and 8, and otherwise its
// count byte plus 4 (a write of 3 bytes is 7); MC_READOUT with nibble 15 carries 16 for setup 19,
// 21 for setup 22, and 15 otherwise.
long MicroModel::payloadLength(const uint8_t* f, std::size_t available) {
    if (available < 2) return -1;
    const uint8_t command = f[1] >> 4;
    const uint8_t nibble = f[1] & 0x0F;
    switch (command) {
        case 11:  // MC_TX_BYTES: the count leads the payload
            return available < 3 ? -1 : 1 + f[2];
        case 14:  // MC_SYSTEM
            if (available < 4) return -1;
            switch (f[2]) {
                case 5: return 4;
                case 7: case 8: return 2;
                default: return f[3] + 4;
            }
        case 15:  // MC_READOUT: the two long setups carry nibble 15
            if (nibble == 15 && available >= 3) return f[2] == 19 ? 16 : f[2] == 22 ? 21 : nibble;
            // Nibble 15 with fewer than three bytes cannot be sized yet, so -1 makes receive wait
            // for more input.
            return nibble == 15 ? -1 : nibble;
        default:
            return nibble;
    }
}

// Bytes accumulate in pendingBytes_ across calls, so a frame split over several bulk OUT transfers
// is decoded once its last byte arrives; each call returns the replies of the frames it completed,
// in order.
std::vector<MicroReply> MicroModel::receive(const uint8_t* bytes, std::size_t length) {
    pendingBytes_.insert(pendingBytes_.end(), bytes, bytes + length);
    std::vector<MicroReply> replies;
    while (!pendingBytes_.empty()) {
        // Bytes that do not start a frame are moved to garbage one at a time until a START byte
        // leads again.
        if (pendingBytes_[0] != START) {
            garbage.push_back(pendingBytes_[0]);
            pendingBytes_.erase(pendingBytes_.begin());
            continue;
        }
        const long payload = payloadLength(pendingBytes_.data(), pendingBytes_.size());
        // An incomplete frame stays pending, and the loop stops so the next receive call can
        // finish it.
        if (payload < 0 || pendingBytes_.size() < static_cast<std::size_t>(payload) + 2) break;
        DecodedCommand c;
        c.header = pendingBytes_[1];
        c.command = c.header >> 4;
        c.payload.assign(pendingBytes_.begin() + 2, pendingBytes_.begin() + 2 + payload);
        // Payload bytes 0x18 and 0x10 are recorded as REGULATE_TEMP2, while 0x01 and 0x02 stay
        // command 2.
        if (c.command == 2 && !c.payload.empty() && (c.payload[0] & 0x10) != 0) c.command = REGULATE_TEMP2;
        pendingBytes_.erase(pendingBytes_.begin(), pendingBytes_.begin() + 2 + payload);
        if (clock) c.time = clock();
        commands.push_back(c);

        // answer runs before any spoiling, so the command's state changes take effect even when a
        // NAK or queued fault replaces its reply.
        MicroReply reply = answer(c);
        // nakOnce turns only the next reply of each listed command into a NAK, then forgets it.
        if (nakOnce.erase(c.command) != 0) reply.bytes = {0x15, 0};
        // One queued fault is consumed per decoded frame, in arrival order; NoReply drops the
        // reply but leaves the command in `commands`.
        if (!faults.empty()) {
            const MicroFault fault = faults.front();
            faults.pop_front();
            switch (fault) {
                case MicroFault::Nak: reply.bytes = {NAK, 0}; break;
                case MicroFault::Can: reply.bytes = {0x18, 0}; break;
                case MicroFault::OtherByte: reply.bytes = {0x00, 0}; break;
                case MicroFault::WrongStart: reply.bytes[0] = 0x5A; break;
                case MicroFault::WrongHeader: reply.bytes[1] = static_cast<uint8_t>(reply.bytes[1] ^ 0x10); break;
                case MicroFault::ShortReply: reply.bytes.pop_back(); break;
                case MicroFault::NoReply: continue;
                case MicroFault::Stall: reply.stall = true; break;
            }
        }
        replies.push_back(std::move(reply));
    }
    return replies;
}

// Returns status as it stood before this poll, then steps the shutter and exposure countdowns.
// With shutterPolls 2 the bits read 0x20 on polls 1 and 2, and the target shows from poll 3.
std::vector<uint8_t> MicroModel::statusBytes() {
    std::vector<uint8_t> out = status;
    if (status.empty()) return out;
    if (shutterModel && shutterMoves_ > 0 && --shutterMoves_ == 0)
        status[0] = static_cast<uint8_t>((status[0] & ~0x30) | shutterTarget_ << 4);
    // When the exposure countdown reaches zero, the whole low nibble clears, both the imaging
    // field and the tracking field.
    if (exposureModel && exposureLeft_ > 0 && --exposureLeft_ == 0) status[0] &= static_cast<uint8_t>(~0x0F);
    return out;
}

namespace {
// Pixels of the built image are stored little-endian.
void put(std::vector<uint8_t>& to, uint16_t v) {
    to.push_back(static_cast<uint8_t>(v));
    to.push_back(static_cast<uint8_t>(v >> 8));
}
uint16_t be(const std::vector<uint8_t>& p, std::size_t at, int) {
    return at + 1 < p.size() ? static_cast<uint16_t>(p[at] << 8 | p[at + 1]) : 0;
}
}  // namespace

// Builds the channels from the setup stored by MC_READOUT 19 or 22. With setup 19, first column 5,
// 2 rows and 3 pixels, channelA holds 12 bytes: lineValue(0, 5..7) and then lineValue(1, 5..7).
void MicroModel::startImage() {
    channelA.clear();
    channelB.clear();
    if (setup_.empty()) return;
    if (setup_[0] == 19) {  // one channel: first column at 6, rows at 8, pixels per row at 10
        const std::size_t first = be(setup_, 6, 0), rows = be(setup_, 8, 0), pixels = be(setup_, 10, 0);
        channelA.reserve(rows * pixels * 2);
        for (std::size_t row = 0; row < rows; ++row)
            for (std::size_t i = 0; i < pixels; ++i) put(channelA, lineValue(row, first + i));
    } else {  // two channels: rows at 6, A first column and pixels at 10, 12, B pixels at 18
        const std::size_t rows = be(setup_, 6, 0), aFirst = be(setup_, 10, 0), aPixels = be(setup_, 12, 0);
        // The B channel's pixel count is the big-endian word at bytes 18 and 19, or 0 for a
        // shorter setup.
        const std::size_t bPixels = setup_.size() > 18 ? static_cast<std::size_t>(setup_[18]) << 8 | setup_[19] : 0;
        const std::size_t bFirst = aFirst + aPixels;
        for (std::size_t row = 0; row < rows; ++row) {
            for (std::size_t i = 0; i < aPixels; ++i) put(channelA, lineValue(row, aFirst + i));
            // B's columns start right after A's and are emitted right to left, from bFirst +
            // bPixels - 1 down to bFirst.
            for (std::size_t i = bPixels; i > 0; --i) put(channelB, lineValue(row, bFirst + i - 1));
        }
    }
    imageReady = true;
}

MicroReply MicroModel::answer(const DecodedCommand& c) {
    const auto& p = c.payload;
    auto at = [&](std::size_t i) { return i < p.size() ? p[i] : uint8_t{0}; };
    // A refused command gets a NAK before its case runs, so it changes no state.
    if (refused.count(c.command) != 0) return nak();
    switch (c.command) {
        case 3:
            // Queued samples answer one query each, in order; once they run out, the fixed
            // `temperature` answers.
            if (!temperatureSeries.empty()) {
                const std::vector<uint8_t> sample = std::move(temperatureSeries.front());
                temperatureSeries.pop_front();
                return data(3, sample);
            }
            return data(3, temperature);
        case 6:
            return data(6, {static_cast<uint8_t>(versionWord >> 8), static_cast<uint8_t>(versionWord)});
        case 7: {
            // Links that are not USB-class send no device byte: the access is to the EEPROM.
            const uint16_t device = p.size() > 2 ? p[2] : EEPROM_DEVICE;
            if (absentDevices.count(static_cast<uint8_t>(device)) != 0) return nak();
            const auto accessory = accessories.find(static_cast<uint8_t>(device));
            if (accessory != accessories.end()) {
                // Bit 7 of the first byte marks a read, and the low 7 bits are the register.
                if ((at(0) & 0x80) == 0) {
                    accessory->second->write(at(0), at(1));
                    return ack();
                }
                return data(7, {accessory->second->read(at(0) & 0x7F)});
            }
            // Device 0xA0 and register 5 make key 0xA005; a register never written reads 0.
            const uint16_t key = static_cast<uint16_t>(device << 8 | (at(0) & 0x7F));
            if ((at(0) & 0x80) == 0) {
                i2c[key] = at(1);
                return ack();
            }
            uint8_t value = i2c.count(key) ? i2c[key] : uint8_t{0};
            // aoEchoGood counts the echo reads that still come back correct. With 2, reads 1 and 2
            // are right, read 3 has bit 0 flipped, and from then on, at -1, reads are right again
            // without counting.
            if (aoEcho && key == AO_ECHO_REGISTER) {
                value = i2c[AO_ECHO_SOURCE];
                if (aoEchoGood == 0) value ^= 0x01;
                if (aoEchoGood >= 0) --aoEchoGood;
            }
            if (wrongOnce.erase(key) != 0) value ^= 0x01;
            return data(7, {value});
        }
        case 0:
            if (exposureModel && !status.empty()) {
                // Bit 0x10 of payload byte 3 chooses the tracking field (bits 3:2 set to 2) over
                // the imaging field (bits 1:0 set to 2); statusBytes clears both after
                // exposurePolls polls.
                const bool tracking = (at(3) & 0x10) != 0;
                status[0] = static_cast<uint8_t>((status[0] & ~(tracking ? 0x0C : 0x03)) | (tracking ? 0x08 : 0x02));
                exposureLeft_ = exposurePolls;
            }
            return ack();
        case 8:
            // Only the values 1 and 2 in the low two bits move the shutter (1 toward state 0, 2
            // toward state 1); a zero shutterPolls sets the target at once, otherwise 0x20 shows
            // it moving.
            if (shutterModel && !status.empty() && ((at(0) & 3) == 1 || (at(0) & 3) == 2)) {
                shutterTarget_ = (at(0) & 3) == 1 ? 0 : 1;
                shutterMoves_ = shutterPolls;
                status[0] = static_cast<uint8_t>((status[0] & ~0x30) | (shutterPolls == 0 ? shutterTarget_ << 4 : 0x20));
            }
            return ack();
        case 9:
            return data(9, statusBytes());
        case 11:
            return data(11, {txCountReply >= 0 ? static_cast<uint8_t>(txCountReply) : at(0)});
        case 14: {
            const uint8_t sub = at(0);
            // The MC_SYSTEM address is little-endian at payload bytes 2 and 3; {2, 4, 0x80, 0x02}
            // addresses 0x0280.
            const uint16_t address = static_cast<uint16_t>(at(2) | at(3) << 8);
            switch (sub) {
                // These subs always answer 8 bytes from `memory`, whatever count was asked, and
                // unset addresses read 0.
                case 0: case 2: case 9: {
                    std::vector<uint8_t> bytes(8);
                    for (uint16_t i = 0; i < 8; ++i) bytes[i] = memory.count(address + i) ? memory[address + i] : 0;
                    return data(14, bytes);
                }
                case 5: case 7:
                    return data(14, {systemByte});
                case 8:
                    return ack();
                default:
                    // Any other sub writes up to its count byte of data from payload byte 4 on,
                    // stopping at the payload's end; addresses wrap at 16 bits.
                    for (std::size_t i = 0; i < at(1) && 4 + i < p.size(); ++i)
                        memory[static_cast<uint16_t>(address + i)] = p[4 + i];
                    return ack();
            }
        }
        case 15: {
            const uint8_t sub = at(0);
            std::size_t pixelBytes = 0;
            switch (sub) {
                case 8: case 14: case 15:
                    return data(15, {readoutReply[0], readoutReply[1]});
                case 17:
                    return data(15, {adReading[0], adReading[1], adReading[2], adReading[3]});
                case 5:
                    // Resets the row counter, so the line engine's next line is row 0 again.
                    linesServed = 0;
                    return ack();
                case 19: case 22:
                    setup_ = p;
                    return ack();
                case 20:
                    if (imageEngine) startImage();
                    return ack();
                case 1: case 2: pixelBytes = be(p, 2) * 2u; break;
                case 3: case 10: pixelBytes = std::size_t{be(p, 2)} * be(p, 4) * 2u; break;
                case 16: case 23: pixelBytes = be(p, 4) * 2u; break;
                // Sub 21 sends its pixel count as two words, high word first; words 1 and 0x10
                // mean 0x10010 pixels, or 0x20020 bytes.
                case 21: pixelBytes = ((std::size_t{be(p, 2)} << 16) + be(p, 4)) * 2u; break;
                default: return ack();
            }
            MicroReply r;
            r.pixels = true;
            // The line engine makes each requested line from lineValue and advances linesServed
            // per line, so successive readouts continue down the image; littleEndianLines picks
            // the byte order.
            if (lineEngine && (sub == 1 || sub == 2 || sub == 3 || sub == 10)) {
                const std::size_t width = be(p, 2);
                const std::size_t lines = sub == 3 || sub == 10 ? be(p, 4) : 1;
                r.bytes.reserve(width * lines * 2);
                for (std::size_t l = 0; l < lines; ++l, ++linesServed) {
                    for (std::size_t col = 0; col < width; ++col) {
                        const uint16_t v = lineValue(linesServed, col);
                        const uint8_t hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
                        r.bytes.push_back(littleEndianLines ? lo : hi);
                        r.bytes.push_back(littleEndianLines ? hi : lo);
                    }
                }
                return r;
            }
            // Otherwise the bytes come from `pixels` at the shared pixelPosition, with zeros once
            // it is used up; r.pixels marks them as sent without a header.
            for (std::size_t i = 0; i < pixelBytes; ++i)
                r.bytes.push_back(pixelPosition < pixels.size() ? pixels[pixelPosition++] : 0);
            return r;
        }
        default:
            return ack();
    }
}

}  // namespace morvsim
