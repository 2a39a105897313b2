// Camera identity: which generation a firmware revision belongs to, which bits of the raw
// camera id name the model, and the platform and model texts of a camera id.
#pragma once
#include <cstdint>
#include <string>

#include "KorvelExport.h"

class KORVEL_EXPORT CamModel {
public:
    enum PlatformType {
        Platform_Unknown = 0,
        Platform_OskaU = 1,
        Platform_OskaE = 2,
        Platform_Tarvik = 3,
        Platform_Quelm = 4,
        Platform_Dovik = 5,
        Platform_OskaF = 6,
        Platform_Tevra = 7
    };

    enum InterfaceType { Interface_Unknown = 0, Interface_Usb = 1, Interface_Ethernet = 2 };

    // The raw id masked to 7 bits (first generation) or 9 bits (second); throws for a
    // revision outside both generations.
    static uint16_t MaskRawId(uint16_t firmwareRev, uint16_t rawId);
    static bool IsOska(uint16_t firmwareRev);
    static bool IsGen2Platform(uint16_t firmwareRev);
    static bool IsFirmwareRevGood(uint16_t firmwareRev);
    static std::string GetNoOpFirmwareRev();

    // These read the configuration matrix afresh on every call.
    static std::string GetPlatformStr(uint16_t id, bool isEthernet);
    static std::string GetModelStr(uint16_t id);
    static PlatformType GetPlatformType(uint16_t id, bool isEthernet);

    static PlatformType GetPlatformType(const std::string& platformText);
};
