// FX2 firmware tables and Korvel device identity: the RAM images as record lists, and the
// vendor and product ids that make a device one of ours.
#pragma once
#include <cstdint>
#include <string>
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

// The FX2 RAM images, read from "<table>.hex" (Intel hex) in the Korvel resource folder beside
// the camera configuration, e.g. OskaFirmware.hex. A missing file, or one that fails the record
// checks, throws the library's error (logged); the caller then sends nothing to the device.
std::string FirmwarePath(const std::string& table);
std::vector<IntelHexRec> OskaFirmware();
std::vector<IntelHexRec> TarvikFirmware();
std::vector<IntelHexRec> QuelmFirmware();
std::vector<IntelHexRec> FilterWheelFirmware();

}  // namespace UsbFrmwr
