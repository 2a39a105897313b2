// The register front end of the Tarvik and OskaF lines (USB only): identity from the string
// database or register 100, programming and the string database.
#pragma once
#include <cstdint>
#include <string>

#include "CamHelpers.h"
#include "CameraIo.h"

class TarvikBasedIo : public CameraIo {
public:
    // Throws "Undefined camera interface type" (kind 6) for any type but USB.
    TarvikBasedIo(CamModel::InterfaceType type, const std::string& deviceAddress);

    // The identity text of the string database, else register 100 AND 0x1FF.
    uint16_t GetId() override;

    void Program(const std::string& bufConFile, const std::string& fx2File, const std::string& descriptorFile,
                 bool print2StdOut);
    CamInfo::StrDb ReadStrDatabase();
    void WriteStrDatabase(const CamInfo::StrDb& db);

private:
    const std::string m_Unit = "TarvikBasedIo";
};
