// The OskaF camera: a second-generation camera over USB with one or two sensor outputs, the
// converter defaults from its string database and the fan.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "CamGen2Base.h"
#include "KorvelExport.h"

class KORVEL_EXPORT OskaF : public CamGen2Base {
public:
    OskaF();
    ~OskaF() override;

    void OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                        uint16_t Id) override;
    void CloseConnection() override;
    void Init() override;
    void StartExposure(double Duration, bool IsLight) override;
    int32_t GetNumAdChannels() override;
    void SetFanMode(Krv::FanMode mode, bool PreCondCooling) override;
    Krv::FanMode GetFanMode() override;
    void CfgCamFromId(uint16_t CameraId) override;
    void ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) override;
    void FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                          int32_t cols) override;

    void UpdateCfgWithStrDbInfo();
    // Dual readout: the region is symmetric about the sensor row's centre (the full frame is).
    bool AreColsCentered();
    void WriteId2CamReg();
    void SetIsInterlineBit();

protected:
    void MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) override;
    void UpdateCfgDefaults() override;

private:
    std::string m_Tag;
};
