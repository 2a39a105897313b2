// The Quelm register front end: USB or Ethernet transport, the 9-bit identity, programming,
// the string and network databases, the flash and the MAC address.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "CamHelpers.h"
#include "CameraIo.h"

class QuelmIo : public CameraIo {
public:
    // Throws "Undefined camera interface type" (kind 6) for a type other than USB or Ethernet.
    QuelmIo(CamModel::InterfaceType type, const std::string& deviceAddress);

    uint16_t GetId() override;  // register 100 AND 0x1FF
    // The identity text of the string database, or 0 when it is unset.
    uint16_t GetIdFromStrDB();

    void Program(const std::string& bufConFile, const std::string& fx2File, const std::string& descriptorFile,
                 const std::string& flashFile1, const std::string& flashFile2, const std::string& flashFile3,
                 bool print2StdOut);
    CamInfo::StrDb ReadStrDatabase();
    void WriteStrDatabase(const CamInfo::StrDb& db);
    std::vector<uint8_t> GetFlashBuffer(uint32_t address, uint32_t length);
    CamInfo::NetDb ReadNetDatabase();
    void WriteNetDatabase(const CamInfo::NetDb& db);
    std::string GetMacAddress();

private:
    const std::string m_Unit = "QuelmIo";
};
