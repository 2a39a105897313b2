// Readers of the device record text that discovery answers with: "<d>" + comma-separated
// key=value items + "</d>", records one after another, "<d></d>" when nothing was found.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "KorvelExport.h"

class KORVEL_EXPORT DeviceStr {
public:
    // The record bodies in order, empty ones left out. A body never spans a line break.
    static std::vector<std::string> GetVect(const std::string& text);
    // The bodies whose deviceType is exactly "camera".
    static std::vector<std::string> GetCameras(const std::string& text);

    // Values of one body; empty when the key is missing.
    static std::string GetType(const std::string& record);
    static std::string GetName(const std::string& record);
    static std::string GetAddr(const std::string& record);
    static std::string GetPort(const std::string& record);  // "0" when missing
    static std::string GetInterface(const std::string& record);
    static uint16_t GetFwVer(const std::string& record);  // hexadecimal; 0 when missing
};
