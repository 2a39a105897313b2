// USB discovery: one device record per Korvel camera and filter wheel on the bus. Cameras are
// opened for a moment to read their identity and firmware revision; the configuration matrix
// names their model.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "KorvelExport.h"

class KORVEL_EXPORT FindDeviceUsb {
public:
    virtual ~FindDeviceUsb() = default;

    // "<d></d>" when nothing is found. Any failure is logged once and raised again.
    std::string Find();
    // "id=...,firmwareRev=...,model=<platform>-<model>,interfaceStatus=NA"
    std::string MkCamInfoStr(uint16_t id, uint16_t firmwareRev);
    // {bus address, vendor id, product id} per Korvel device.
    std::vector<std::vector<uint16_t>> GetKrvDevices();
    bool IsDeviceAlreadyOpen(uint16_t address);

    std::string OskaInfo(const std::string& address);
    std::string TarvikInfo(const std::string& address);
    std::string QuelmInfo(const std::string& address);
};
