// The four built-in FX2 RAM images. PLACEHOLDERS: this project has no maker's firmware, so
// each table is synthetic data of the real tables' shape (record count, address range,
// 1 to 16 data bytes per record, not in address order). A real device needs its maker's
// tables here. The filter-wheel table is a separate copy equal to the Tarvik table.
#include <array>
#include <cstddef>

#include "UsbFrmwr.h"

namespace UsbFrmwr {

namespace {

// `dataRecords` records cover addresses 0 to `end` - 1 in pieces of 9 to 16 bytes, listed
// in a scrambled order and followed by the end record; `seed` fills the data bytes.
template <std::size_t Records>
constexpr std::array<INTEL_HEX_RECORD, Records> makeTable(uint16_t end, uint32_t seed) {
    constexpr std::size_t dataRecords = Records - 1;
    std::array<uint8_t, dataRecords> lengths{};
    const std::size_t base = end / dataRecords;
    const std::size_t extra = end % dataRecords;
    for (std::size_t i = 0; i < dataRecords; ++i)
        lengths[i] = static_cast<uint8_t>(base + (i < extra ? 1 : 0));
    for (std::size_t i = 0; i + 1 < dataRecords; i += 2) {  // vary the lengths, keep the sum
        const uint8_t shift = static_cast<uint8_t>((i / 2) % 4);
        lengths[i] = static_cast<uint8_t>(lengths[i] + shift);
        lengths[i + 1] = static_cast<uint8_t>(lengths[i + 1] - shift);
    }
    std::array<uint16_t, dataRecords> addresses{};
    uint16_t next = 0;
    for (std::size_t i = 0; i < dataRecords; ++i) {
        addresses[i] = next;
        next = static_cast<uint16_t>(next + lengths[i]);
    }

    std::array<INTEL_HEX_RECORD, Records> table{};
    uint32_t state = seed;
    for (std::size_t k = 0; k < dataRecords; ++k) {
        const std::size_t piece = (k * 97) % dataRecords;  // 97 is prime to every record count used
        INTEL_HEX_RECORD& r = table[k];
        r.Length = lengths[piece];
        r.Address = addresses[piece];
        r.Type = RecordData;
        for (std::size_t b = 0; b < r.Length; ++b) {
            state = state * 1664525u + 1013904223u;
            r.Data[b] = static_cast<uint8_t>(state >> 24);
        }
    }
    table[dataRecords].Type = RecordEnd;
    return table;
}

constexpr uint32_t kTarvikSeed = 0x54415256;
constexpr auto kOska = makeTable<315>(0x0F6D, 0x4F534B41);
constexpr auto kTarvik = makeTable<310>(0x0F20, kTarvikSeed);
constexpr auto kQuelm = makeTable<618>(0x1D4F, 0x5155454C);
constexpr auto kFilterWheel = makeTable<310>(0x0F20, kTarvikSeed);

}  // namespace

const INTEL_HEX_RECORD* OskaFirmware() {
    return kOska.data();
}
const INTEL_HEX_RECORD* TarvikFirmware() {
    return kTarvik.data();
}
const INTEL_HEX_RECORD* QuelmFirmware() {
    return kQuelm.data();
}
const INTEL_HEX_RECORD* FilterWheelFirmware() {
    return kFilterWheel.data();
}

}  // namespace UsbFrmwr
