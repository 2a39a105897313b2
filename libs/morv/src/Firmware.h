// Firmware and readout-parameter transfer for the newer USB cameras: BF2 files, the parameter
// blocks in the micro-controller's memory, the USB controller's EEPROM and the information block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "morvudrv.h"

namespace morv {

constexpr std::size_t BF2_HEADER_SIZE = 288;

// The caller presets the expected values; the parsed ones replace them.
struct BF2Header {
    uint64_t binaryOffset;
    uint64_t binaryLength;  // in: the largest accepted (0: any); out: the file's
    uint64_t nextHeader;
    char product[16];
    char model[16];
    char firmwareType[16];  // in: empty accepts any type
    char versionText[16];
    uint64_t startAddress;
    int16_t versionMajor;
    int16_t versionMinor;
    uint16_t versionBuild;
};

// Reads and checks the header at the file's position: 0, or the status of the first field that
// fails (4 for a short read, 5 to 14 in field order).
uint16_t ParseBF2Header(std::FILE* file, uint8_t* scratch, BF2Header& header);
// Bytes 0-1-2-3 of each 4-byte group become 3-2-1-0.
void ReverseWordBytes(uint8_t* bytes, std::size_t count);

// CC_FIRMWARE.
[[nodiscard]] uint16_t Firmware(const void* params, void* results);

[[nodiscard]] uint16_t FWReadParamBlock(const FirmwareParams& p, FirmwareResults& r);
[[nodiscard]] uint16_t FWWriteParamBlock(const FirmwareParams& p, FirmwareResults& r);
[[nodiscard]] uint16_t FWNotImplemented(const FirmwareParams& p, FirmwareResults& r);
[[nodiscard]] uint16_t FWProgramImage(const FirmwareParams& p, FirmwareResults& r);
[[nodiscard]] uint16_t FWReadUSBEEPROM(const FirmwareParams& p, FirmwareResults& r);
[[nodiscard]] uint16_t FWWriteUSBEEPROM(const FirmwareParams& p, FirmwareResults& r);
[[nodiscard]] uint16_t FWReadInfoBlock(const FirmwareParams& p, FirmwareResults& r);
[[nodiscard]] uint16_t FWVendorCommandAD(const FirmwareParams& p, FirmwareResults& r);
[[nodiscard]] uint16_t FWLoadGateArrayImage(const FirmwareParams& p, FirmwareResults& r);

}  // namespace morv
