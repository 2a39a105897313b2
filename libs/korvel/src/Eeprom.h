// The EEPROM header of every Korvel USB device: its record, its 20-byte image (mixed byte
// order) and its checksum.
#pragma once
#include <array>
#include <cstdint>

namespace Eeprom {

struct Header {
    uint8_t CheckSum = 0;  // sum of the other 19 bytes, modulo 256
    uint8_t Size = 0;
    uint8_t Version = 0;
    uint16_t Fields = 0;  // the parts written into the device
    uint32_t BufConSize = 0;
    uint32_t CamConSize = 0;
    uint16_t VendorId = 0;
    uint16_t ProductId = 0;
    uint16_t DeviceId = 0;
    uint8_t SerialNumberIndex = 0;
};

using Image = std::array<uint8_t, 20>;

// Fields and both sizes most significant byte first, the three ids least significant first.
Image ToImage(const Header& header);
Header FromImage(const Image& image);

uint8_t CalcHdrCheckSum(const Header& header);
bool VerifyHdrCheckSum(const Header& header);

}  // namespace Eeprom
