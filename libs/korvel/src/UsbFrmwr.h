// FX2 firmware tables and Korvel device identity: the built-in RAM images as record lists,
// and the vendor and product ids that make a device one of ours.
#pragma once
#include <cstdint>
#include <vector>

namespace UsbFrmwr {

// One record of a built-in firmware table; a table ends with a record of type 1.
struct INTEL_HEX_RECORD {
    uint8_t Length;  // data bytes used, 0 to 16
    uint8_t Reserved0;
    uint16_t Address;  // FX2 RAM load address
    uint8_t Type;      // 0 data, 1 end of table
    uint8_t Data[16];
    uint8_t Reserved1;
};
static_assert(sizeof(INTEL_HEX_RECORD) == 22, "firmware table records are 22 bytes");

constexpr uint8_t RecordData = 0;
constexpr uint8_t RecordEnd = 1;

// One record of a list to download.
struct IntelHexRec {
    uint16_t Address = 0;
    uint8_t Type = RecordData;
    std::vector<uint8_t> Data;
};

// The data records of a table, in table order, up to its end record.
std::vector<IntelHexRec> MakeRecVect(const INTEL_HEX_RECORD* table);

bool IsKrvDevice(uint16_t vendorId, uint16_t productId);

// The built-in FX2 RAM images.
const INTEL_HEX_RECORD* OskaFirmware();
const INTEL_HEX_RECORD* TarvikFirmware();
const INTEL_HEX_RECORD* QuelmFirmware();
const INTEL_HEX_RECORD* FilterWheelFirmware();

}  // namespace UsbFrmwr
