// Micro-controller command payloads and reply decoding. Records are the caller's: they are read
// and written by byte offset, never through a cast.
#include "MicroPayloads.h"

#include <algorithm>
#include <cstring>

#include "DriverHandles.h"
#include "Records.h"
#include "morvudrv.h"

namespace morv {
namespace {

// Reads four bytes at a byte offset in host order through memcpy, so the record needs no
// particular alignment; regulateTemp takes its mode from offset 0 this way.
uint32_t recordU32(const void* record, std::size_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof v);
    return v;
}
// Eight-byte counterpart of recordU32; MC_START_EXPOSURE reads its exposure time from byte offset
// 8 with it.
uint64_t recordU64(const void* record, std::size_t offset) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof v);
    return v;
}
// Writes word k at byte offset 2k, the layout RecordWord reads; MC_RELAY and MC_PULSE use it to
// hand their adjusted values back to the caller.
void setRecordWord(void* record, std::size_t k, uint16_t value) {
    std::memcpy(static_cast<uint8_t*>(record) + 2 * k, &value, sizeof value);
}

// Clamps a value into one byte instead of wrapping it, e.g. 300 becomes 255 where a plain cast
// would give 44.
uint8_t cap255(uint32_t v) {
    return static_cast<uint8_t>(std::min<uint32_t>(v, 255));
}

bool type17or19(uint32_t type) {
    return type == 17 || type == 19;
}

// Type 21 with model21 1 or 2; exposureTicks and readoutPayload treat these models apart from
// other type-21 models.
bool model21Split(const DriverHandleRecord& r) {
    return r.cameraType == 21 && (r.model21 == 1 || r.model21 == 2);
}

// Appends bytes to the payload; the caller checked the room.
class PayloadWriter {
public:
    // Writes through `to_` with no bounds check, so every caller must know the payload fits before
    // writing; n_ counts the bytes written so far.
    explicit PayloadWriter(uint8_t* to) : to_(to) {}
    void byte(uint32_t v) { to_[n_++] = static_cast<uint8_t>(v); }
    // Sends the low 16 bits high byte first, e.g. 0x1234 goes out as 0x12 then 0x34.
    void be(uint32_t v) {
        byte(v >> 8);
        byte(v);
    }
    void copy(const void* from, std::size_t count) {
        std::memcpy(to_ + n_, from, count);
        n_ += count;
    }
    uint16_t length() const { return static_cast<uint16_t>(n_); }

private:
    uint8_t* to_;
    std::size_t n_ = 0;
};

// Only the low 24 bits of the time become ticks, so the flag bits 28 and 30 that exposureFlags
// reads never reach the count. With microReadout and shutter 1, a per-type delay d is subtracted:
// for type 16 with model16 0, d is 4, so 10 becomes 6 and any value up to 4 becomes 0. A nonzero
// CCD number caps the result at 16 bits instead of 24.
uint32_t exposureTicks(const DriverHandleRecord& r, uint16_t ccd, uint64_t exposureTime, uint16_t shutter) {
    uint32_t t = static_cast<uint32_t>(exposureTime & 0xFFFFFF);
    const uint32_t ccdNumber = ccd & 0x0F;
    const uint32_t limit = ccdNumber != 0 ? 0xFFFF : 0xFFFFFF;
    if (r.microReadout != 0) {
        if (shutter == 1) {
            uint32_t d = 12;
            switch (r.cameraType) {
                case 20: d = 1; break;
                case 21: d = model21Split(r) ? 1 : 9; break;
                case 17: d = 18; break;
                case 19: d = 12; break;
                case 16: d = r.model16 == 0 ? 4 : 9; break;
                default: break;
            }
            if (r.cameraType == 17) {
                // Type 17 on CCD 0 keeps at least one tick: 18 or less gives 1, and 30 gives 13,
                // unless model17 is 7, which keeps the value unchanged.
                if (ccdNumber == 0)
                    t = t <= d ? 1 : (r.model17 == 7 ? t : t - d + 1);
                else if (t < 2)
                    t = 1;
            } else {
                t = t <= d ? 0 : (model21Split(r) ? t : t - d);
            }
        } else if (r.usbClassLink != 0 && r.cameraType != 17 && r.cameraType != 19 && r.cameraType != 20 &&
                   t != 0 && !model21Split(r)) {
            // The usbClassLink branch takes one tick off and skips t == 0, so the unsigned value
            // cannot wrap.
            t -= 1;
        }
    }
    return std::min(t, limit);
}

// Packs the flag byte. Bits 0-1 hold abg only when it is 1 to 3, bits 2-3 the shutter, and 0x10
// marks a nonzero CCD number. 0x20 and 0x80 copy bits 30 and 28 of the exposure time, and 0x40
// marks CCD 2 on an external tracking CCD. Without microReadout only the abg bits are set.
uint8_t exposureFlags(const DriverHandleRecord& r, uint16_t ccd, uint64_t exposureTime, uint16_t abg,
                      uint16_t shutter) {
    uint32_t flags = abg >= 1 && abg <= 3 ? abg : 0;
    if (r.microReadout != 0) {
        const uint32_t ccdNumber = ccd & 0x0F;
        flags |= (shutter & 3u) << 2;
        if (ccdNumber != 0) flags |= 0x10;
        if ((exposureTime >> 30) & 1) flags |= 0x20;
        if (r.externalTrackingCCD != 0 && ccdNumber == 2) flags |= 0x40;
        if (r.verticalFlushCapable != 0 && ((exposureTime >> 28) & 1)) flags |= 0x80;
    }
    return static_cast<uint8_t>(flags);
}

// Word 2 is a and word 3 is b. The new form is sent for type 19, or for type 17 from firmware
// 0x209: a code byte, then a big-endian 16-bit value. Modes 2 and 3 pack a and b into that value
// after capping each at 255, e.g. a=300, b=10 gives 0xFF0A. Any other camera gets three bytes:
// code, a one-byte setting and b capped at 255.
void regulateTemp(PayloadWriter& w, const DriverHandleRecord& r, const void* p) {
    const uint32_t mode = recordU32(p, 0);
    const uint16_t a = RecordWord(p, 2);
    const uint16_t b = RecordWord(p, 3);
    const bool newForm = r.cameraType == 19 || (r.cameraType == 17 && r.firmwareVersion >= 0x209);
    if (newForm) {
        uint32_t code = 0, value = a;
        if (mode == 1) code = 1;
        if (mode == 2 || mode == 3) {
            code = 2;
            value = cap255(a) * 256u + cap255(b);
        }
        w.byte(code);
        w.be(value);
        return;
    }
    if (mode == 0 || mode == 4 || mode == 1) {
        w.byte(mode == 1 ? 1 : 0);
        // a is capped at 12 bits and its top eight are sent, e.g. 0x0ABC sends 0xAB;
        // DecodeMicroReply multiplies these readings by 16 again.
        w.byte(std::min<uint32_t>(a, 0x0FFF) >> 4);
    } else if (mode == 2 || mode == 3) {
        w.byte(2);
        w.byte(cap255(a));
    } else {
        w.byte(0);
        // Modes beyond 4 send only the low byte of a, through the truncation in
        // PayloadWriter::byte.
        w.byte(a);
    }
    w.byte(cap255(b));
}

// Type 6 always sends 0 and type 8 only the fan bit 0x10. Other types add the LED value in bits
// 2-3 and the shutter in bits 0-1. With an external tracking CCD, shutter 4 sends 0x20 and 5 or
// more sends 0x40 instead.
uint8_t miscControlByte(const DriverHandleRecord& r, uint16_t cameraType, const void* p) {
    const uint16_t fan = RecordWord(p, 0);
    const uint16_t shutter = RecordWord(p, 1);
    const uint16_t led = RecordWord(p, 2);
    const uint32_t fanBit = fan != 0 ? 0x10 : 0;
    if (cameraType == 6) return 0;
    if (cameraType == 8) return static_cast<uint8_t>(fanBit);
    uint32_t s = shutter & 3u;
    if (r.externalTrackingCCD != 0) s = shutter < 4 ? shutter & 3u : shutter == 4 ? 0x20 : 0x40;
    return static_cast<uint8_t>(fanBit + ((led & 3u) << 2) + s);
}

// MC_SYSTEM: the record's first L bytes.
uint16_t systemPayload(PayloadWriter& w, const void* p, std::size_t capacity, MicroPayload& out) {
    // The payload is the record's first `length` bytes verbatim, so byte 0 (sub-command) and byte
    // 1 (count n) travel too. Sub-commands 0, 2 and 9 leave replyLength 0 for the caller to work
    // out. The others expect 1 or 3 bytes.
    const uint8_t sub = RecordByte(p, 0);
    const uint8_t n = RecordByte(p, 1);
    std::size_t length = 0;
    switch (sub) {
        case 0: case 2: case 9:
            if (n > MC_SYSTEM_READ_MAX) return MORV_ERR_BAD_PARAMETER;  // refused before anything is sent
            length = n + 4u;
            out.replyLength = 0;
            break;
        case 1: case 3: case 6: case 10:
            length = n + 4u;
            out.replyLength = 1;
            break;
        case 5:
            length = 4;
            out.replyLength = 3;
            break;
        case 7:
            length = 2;
            out.replyLength = 3;
            break;
        case 8:
            length = 2;
            out.replyLength = 1;
            break;
        default:
            return MORV_ERR_BAD_PARAMETER;
    }
    // PayloadWriter has no bounds check, so the copy is refused here when it would overrun the
    // payload buffer.
    if (length > capacity) return MORV_ERR_BAD_PARAMETER;
    w.copy(p, length);
    // A length of 16 or more does not fit the header nibble and goes as 0, e.g. n=12 gives 16
    // bytes and nibble 0.
    out.nibble = static_cast<uint8_t>(length >= 16 ? 0 : length);
    return MORV_ERR_NO_ERROR;
}

uint16_t readoutPayload(PayloadWriter& w, uint16_t cameraType, const void* p, MicroPayload& out) {
    const uint8_t sub = RecordByte(p, 0);
    // Types 17 and 19 round odd values up to even, e.g. 101 is sent as 102; other types send the
    // value unchanged.
    auto rounded = [&](uint16_t v) { return type17or19(cameraType) && (v & 1) ? v + 1u : uint32_t{v}; };
    auto bytes = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) w.byte(RecordByte(p, i));
    };
    // Sends words from..to inclusive, big-endian, i.e. record bytes 2*from through 2*to+1.
    auto words = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k <= to; ++k) w.be(RecordWord(p, k));
    };
    const DriverHandleRecord& r = CurrentRecord();
    switch (sub) {
        case RS_OFFSET_PIXELS:
            // Refused with BAD_CAMERA_COMMAND before any byte is written, so the caller sends
            // nothing for a type that lacks the sub-command.
            if (!type17or19(cameraType) && cameraType != 21) return MORV_ERR_BAD_CAMERA_COMMAND;
            bytes(2);
            words(1, 2);
            break;
        case RS_OFFSET_PIXELS_RIGHT:
            if (cameraType != 21 || (r.model21 != 1 && r.model21 != 2)) return MORV_ERR_BAD_CAMERA_COMMAND;
            bytes(2);
            words(1, 2);
            break;
        case RS_READ_AD:
            if (!type17or19(cameraType)) return MORV_ERR_BAD_CAMERA_COMMAND;
            bytes(2);
            break;
        case RS_DIG_ROW: case RS_DLP_ROW: case RS_DL_ROW: case RS_DLP_ROWS: case RS_CLEAR_CCD: case RS_DLPP_ROWS:
            bytes(2);
            w.be(rounded(RecordWord(p, 1)));
            w.be(RecordWord(p, 2));
            break;
        case RS_DUMP_FIFO: case RS_TRANSFER_KAI: case RS_GET_PIXCNT: case RS_DL_IMAGE:
            bytes(1);
            break;
        case RS_DL_SETUP:
            bytes(4);
            words(2, 3);
            break;
        case RS_DUMP_ROWS: {
            bytes(3);
            w.be(RecordWord(p, 2));
            const uint16_t lines = RecordWord(p, 3);
            // Except on types 17 and 19, a line count that is a multiple of 256 goes out one
            // higher, e.g. 512 is sent as 513 and 0 as 1.
            w.be(lines % 256 == 0 && !type17or19(cameraType) ? lines + 1u : lines);
            // Byte 8 follows words 2 and 3, which fill bytes 4 to 7.
            w.byte(RecordByte(p, 8));
            break;
        }
        case RS_SET_VDD: case RS_END_READOUT: case RS_MAN_CLOCKS: case RS_SETUP_TDI:
            bytes(2);
            break;
        case RS_WRITE_AD: case RS_WRITE_AD_RIGHT:
            bytes(3);
            break;
        case RS_DL_SETUP2:
            bytes(4);
            words(2, 4);
            w.be(rounded(RecordWord(p, 5)));
            break;
        case RS_DL_SETUP3:
            bytes(4);
            words(2, 4);
            w.be(rounded(RecordWord(p, 5)));
            words(6, 7);
            break;
        case RS_RX_PIXELS:
            bytes(2);
            words(1, 2);
            break;
        case RS_DL_SETUP4:
            // 21 bytes: the low byte of word 10 is not sent.
            bytes(4);
            words(2, 9);
            w.byte(RecordWord(p, 10) >> 8);
            break;
        default:
            return MORV_ERR_BAD_PARAMETER;
    }
    // RS_DL_SETUP3 (16 bytes) and RS_DL_SETUP4 (21 bytes) do not fit the header nibble and get
    // LONG_FRAME_NIBBLE. Every other sub-command here writes at most 12 bytes, so its length fits.
    out.nibble = sub == RS_DL_SETUP3 || sub == RS_DL_SETUP4 ? LONG_FRAME_NIBBLE : static_cast<uint8_t>(w.length());
    out.replyLength = 0;
    return MORV_ERR_NO_ERROR;
}

}  // namespace

// Byte k of a caller's record, with no bounds check.
uint8_t RecordByte(const void* record, std::size_t k) {
    return static_cast<const uint8_t*>(record)[k];
}

// memcpy at byte offset 2k, so records need no 16-bit alignment.
uint16_t RecordWord(const void* record, std::size_t k) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + 2 * k, sizeof v);
    return v;
}

// out is reset and defaults to a one-byte acknowledgement. Most cases fall through to the shared
// end, which sets the length and uses its low four bits as the nibble. MC_TX_BYTES, MC_SYSTEM and
// MC_READOUT return early with their own nibble, and an unknown command is refused before anything
// is written.
uint16_t EncodeMicroPayload(uint16_t command, uint16_t cameraType, void* p, uint8_t* payload, std::size_t capacity,
                            MicroPayload& out) {
    const DriverHandleRecord& r = CurrentRecord();
    PayloadWriter w(payload);
    out = MicroPayload{};
    out.replyLength = 1;  // acknowledge unless said otherwise
    switch (command) {
        case MC_START_EXPOSURE: {
            const uint16_t ccd = RecordWord(p, 0);
            // The 64-bit time fills bytes 8 to 15, so abg and shutter sit just after it, in words
            // 8 and 9 (bytes 16 to 19).
            const uint64_t time = recordU64(p, 8);
            const uint16_t abg = RecordWord(p, 8);
            const uint16_t shutter = RecordWord(p, 9);
            const uint32_t t = exposureTicks(r, ccd, time, shutter);
            // Ticks go out as three bytes, most significant first.
            w.byte(t >> 16);
            w.byte(t >> 8);
            w.byte(t);
            w.byte(exposureFlags(r, ccd, time, abg, shutter));
            break;
        }
        case MC_END_EXPOSURE:
            if (r.legacyReadout == 0) {
                const uint16_t ccd = RecordWord(p, 0);
                // Bit 0 marks a nonzero CCD number, and 0x80 is set only when the word has bit
                // 0x2000 and the camera is msExposureCapable. With legacyReadout nothing is sent
                // and the payload is empty.
                w.byte(((ccd & 0x0F) != 0 ? 1 : 0) | ((ccd & 0x2000) != 0 && r.msExposureCapable != 0 ? 0x80 : 0));
            }
            break;
        case MC_REGULATE_TEMP:
            regulateTemp(w, r, p);
            break;
        case MC_TEMP_STATUS:
            // Reply lengths count two header bytes plus data: 10 leaves the 8 data bytes
            // DecodeMicroReply reads for types 17 and 19, and 7 leaves the 5 it reads otherwise.
            out.replyLength = type17or19(cameraType) ? 10 : 7;
            break;
        case MC_RELAY: {
            bool scaled = false;
            // If any of the four words is 256 or more, all four are divided by 16 and written
            // back, and a final byte 1 marks the scaling. For example 1000 and 300 become 62 and
            // 18.
            for (std::size_t k = 0; k < 4; ++k) scaled = scaled || RecordWord(p, k) >= 256;
            for (std::size_t k = 0; k < 4; ++k) {
                if (scaled) setRecordWord(p, k, static_cast<uint16_t>(RecordWord(p, k) / 16));
                w.byte(cap255(RecordWord(p, k)));
            }
            w.byte(scaled ? 1 : 0);
            break;
        }
        case MC_PULSE: {
            const uint16_t pulses = RecordWord(p, 0);
            const uint16_t width = RecordWord(p, 1);
            const uint16_t period = RecordWord(p, 2);
            w.byte(cap255(pulses));
            // A zero width sends width 0 and a period capped at 7.
            if (width == 0) {
                w.be(0);
                w.be(std::min<uint16_t>(period, 7));
            } else {
                // A nonzero width loses 9 with a floor of 1, e.g. 50 becomes 41. The period then
                // loses that width and 38 more, floored at 0: period 100 gives 21. The adjusted
                // width is written back into word 1.
                const uint16_t widthOut = width < 10 ? 1 : static_cast<uint16_t>(width - 9);
                setRecordWord(p, 1, widthOut);
                w.be(widthOut);
                w.be(period >= widthOut && period - widthOut >= 38 ? period - widthOut - 38u : 0u);
            }
            break;
        }
        case MC_GET_VERSION:
            out.replyLength = 4;
            break;
        case MC_EEPROM: {
            // A zero word 1 means a read: bit 7 of the first byte is set and a three-byte reply is
            // expected (one data byte). A write only gets an acknowledgement. Byte 4 is added only
            // on a usbClassLink.
            const bool read = RecordWord(p, 1) == 0;
            w.byte((RecordByte(p, 0) & 0x7F) | (read ? 0x80 : 0));
            w.byte(RecordByte(p, 1));
            if (r.usbClassLink != 0) w.byte(RecordByte(p, 4));
            out.replyLength = read ? 3 : 1;
            break;
        }
        case MC_MISC_CONTROL: {
            w.byte(miscControlByte(r, cameraType, p));
            if (type17or19(r.cameraType)) {
                const uint16_t fan = RecordWord(p, 0);
                // The second byte is sent only when the handle's own type is 17 or 19. A fan value
                // of 1 or over 100 is sent as 255, and any other value as it stands.
                w.byte(fan == 1 || fan > 100 ? 255 : fan);
            }
            break;
        }
        case MC_STATUS:
            // Four bytes with legacyReadout, otherwise five, i.e. two or three data bytes for
            // decodeStatus.
            out.replyLength = r.legacyReadout != 0 ? 4 : 5;
            break;
        case MC_SYSTEM_TEST: {
            uint32_t bits = 0;
            // Bit k is set for each of the first five words that is nonzero.
            for (std::size_t k = 0; k < 5; ++k)
                if (RecordWord(p, k) != 0) bits |= 1u << k;
            w.byte(bits);
            w.byte(0);
            break;
        }
        case MC_TX_BYTES: {
            const uint16_t count = RecordWord(p, 0);
            // The count byte takes one byte of room, hence count + 1 against capacity. The data
            // starts at record byte 2, after the count word.
            if (count > MC_TX_BYTES_MAX || count + 1u > capacity) return MORV_ERR_BAD_PARAMETER;
            w.byte(count);
            w.copy(static_cast<const uint8_t*>(p) + 2, count);
            out.replyLength = 3;
            out.length = w.length();
            // The nibble is 0 because the count byte itself carries the length.
            out.nibble = 0;  // the count byte carries the length
            return MORV_ERR_NO_ERROR;
        }
        case MC_CONTROL_CCD:
            w.byte(1);
            w.byte(0);
            break;
        case MC_SYSTEM: {
            const uint16_t error = systemPayload(w, p, capacity, out);
            out.length = w.length();
            return error;
        }
        case MC_READOUT: {
            const uint16_t error = readoutPayload(w, cameraType, p, out);
            out.length = w.length();
            return error;
        }
        // Starts from 0x10 and adds 0x08, 0x04 and 0x20 for nonzero words 0, 1 and 2. 0x40 is
        // added only when word 2 and word 3 are both nonzero, so all four nonzero give 0x7C.
        case MC_REGULATE_TEMP2: {
            uint32_t b = 0x10;
            if (RecordWord(p, 0) != 0) b += 8;
            if (RecordWord(p, 1) != 0) b += 4;
            if (RecordWord(p, 2) != 0) b += 0x20;
            if (RecordWord(p, 2) != 0 && RecordWord(p, 3) != 0) b += 0x40;
            w.byte(b);
            w.byte(0);
            w.byte(0);
            break;
        }
        default:
            return MORV_ERR_BAD_CAMERA_COMMAND;
    }
    out.length = w.length();
    // Every command that reaches here writes at most five bytes, so the low nibble is the whole
    // length.
    out.nibble = static_cast<uint8_t>(out.length & 0x0F);
    return MORV_ERR_NO_ERROR;
}

namespace {

// The result record is read in before being filled, so fields left unassigned keep their old
// values, as type 20 does with auxCode. Types 6 and 8 use byte 0 for imaging state (bits 0-1),
// auxCode (bits 2-4) and statusInfoB (bits 5-6), and byte 1 for the relays and the type-8 fan. All
// other types spread two-bit states across byte 0 and flags and relays across byte 1, and read
// byte 2 as well.
void decodeStatus(uint16_t cameraType, const uint8_t* d, void* results) {
    auto s = readRecord<MicroStatusResults>(results);  // type 20 keeps its auxCode
    const DriverHandleRecord& r = CurrentRecord();
    const uint8_t d0 = d[0], d1 = d[1];
    s.imagingState = d0 & 3u;
    if (cameraType == 6 || cameraType == 8) {
        s.trackingState = s.shutterState = s.ledState = 0;
        for (int i = 0; i < 4; ++i) s.relays[i] = (d1 >> i) & 1u;
        s.fanOn = cameraType == 8 ? (d1 >> 4) & 1u : 0;
        s.pulseActive = s.serialStatus = s.statusBit3 = s.extStatusBit = 0;
        s.shutterCode = 0;
        s.auxCode = (d0 >> 2) & 7u;
        s.statusInfoA = cameraType == 8 && r.adc16Bit != 0 ? 2 : 1;
        // 0 when bit 6 is clear; otherwise 3 if bit 5 is also set, else 2.
        s.statusInfoB = (d0 & 0x40) == 0 ? 0 : (d0 & 0x20) != 0 ? 3 : 2;
    } else {
        const uint8_t d2 = d[2];
        s.trackingState = (d0 >> 2) & 3u;
        s.shutterState = (d0 >> 4) & 3u;
        s.ledState = (d0 >> 6) & 3u;
        for (int i = 0; i < 4; ++i) s.relays[i] = (d1 >> (4 + i)) & 1u;
        s.fanOn = d1 & 1u;
        s.pulseActive = (d1 >> 1) & 1u;
        s.serialStatus = (d1 >> 2) & 1u;
        s.statusBit3 = (d1 >> 3) & 1u;
        const bool auxTypes = cameraType == 16 || cameraType == 21;
        s.extStatusBit = auxTypes ? (d2 >> 3) & 1u : 0;
        // Types 16, 20 and 21 report a fixed shutter code of 9; every other type gets the raw
        // third byte.
        s.shutterCode = auxTypes || cameraType == 20 ? 9 : d2;
        if (auxTypes) s.auxCode = d2 & 7u;
        else if (cameraType != 20) s.auxCode = 0;
        s.statusInfoA = 0;
        s.statusInfoB = 1;
    }
    writeRecord(results, s);
}

}  // namespace

// d points at the reply's data bytes, after the header. Results are written as host-order words at
// byte offset 2k, and commands without a decoded reply leave results untouched.
void DecodeMicroReply(uint16_t command, uint16_t cameraType, const void* params, const uint8_t* d, void* results) {
    auto* out = static_cast<uint8_t*>(results);
    auto putWord = [&](std::size_t k, uint32_t v) {
        const auto w = static_cast<uint16_t>(v);
        std::memcpy(out + 2 * k, &w, sizeof w);
    };
    switch (command) {
        case MC_TEMP_STATUS:
            putWord(0, d[0] & 1u);
            if (type17or19(cameraType)) {
                // Types 17 and 19 send big-endian 16-bit readings. Older types send one byte per
                // reading, scaled by 16 to undo the shift in regulateTemp, e.g. 0xAB becomes
                // 0x0AB0. Byte 7 or byte 4 goes to word 2, out of byte order.
                putWord(1, d[1] * 256u + d[2]);
                putWord(3, d[3] * 256u + d[4]);
                putWord(4, d[5] * 256u + d[6]);
                putWord(2, d[7]);
            } else {
                putWord(1, d[1] * 16u);
                putWord(3, d[2] * 16u);
                putWord(4, d[3] * 16u);
                putWord(2, d[4]);
            }
            break;
        case MC_GET_VERSION: {
            // The big-endian value is split: the low 12 bits go to word 0, and the top four bits
            // index the five-entry table, with 5 or more giving 0. For example 0x1203 gives 0x203
            // and the table's second entry.
            const uint32_t v = d[0] * 256u + d[1];
            static const uint16_t types[5] = {4, 6, 0, 8, 9};
            const uint32_t k = v >> 12;
            putWord(0, v & 0x0FFF);
            putWord(1, k < 5 ? types[k] : 0);
            break;
        }
        case MC_EEPROM:
        case MC_SYSTEM:
            // MC_SYSTEM sub-commands other than 5 and 7 copy MC_SYSTEM_READ_MAX bytes, so their
            // result buffer must hold that many. MC_EEPROM and sub-commands 5 and 7 return a
            // single byte.
            if (command == MC_SYSTEM && RecordByte(params, 0) != 5 && RecordByte(params, 0) != 7)
                std::memcpy(out, d, MC_SYSTEM_READ_MAX);
            else
                out[0] = d[0];
            break;
        case MC_TX_BYTES:
            putWord(0, d[0]);
            break;
        case MC_STATUS:
            decodeStatus(cameraType, d, results);
            break;
        case MC_READOUT:
            switch (RecordByte(params, 0)) {
                case RS_GET_PIXCNT:
                    // Big-endian 16-bit pixel count.
                    putWord(0, d[0] * 256u + d[1]);
                    break;
                case RS_READ_AD:
                    out[0] = d[0];
                    out[1] = d[1];
                    putWord(1, d[2] * 256u + d[3]);
                    break;
                default:  // RS_SET_VDD, RS_SETUP_TDI
                    out[0] = d[0];
                    out[1] = d[1];
                    break;
            }
            break;
        default:
            break;
    }
}

}  // namespace morv
