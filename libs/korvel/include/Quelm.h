// The Quelm camera: a second-generation camera over USB or Ethernet with single or dual readout,
// the converter defaults from registers 26 and 46, and the fan.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "CamGen2Base.h"
#include "KorvelExport.h"

class KORVEL_EXPORT Quelm : public CamGen2Base {
public:
    Quelm();
    ~Quelm() override;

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

    void UpdateCfgWithRegisterInfo();
    void UpdateCfgWithStrDbInfo();
    // Dual readout: the region is symmetric about the sensor row's centre (the full frame is).
    bool AreColsCentered();
    void SetIsInterlineBit();
    void WriteId2CamReg();
    void SetDualReadout(bool TurnOn);
    bool GetDualReadout();
    bool IsDualReadoutSupported();
    std::string GetMacAddress();

protected:
    void MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) override;
    void UpdateCfgDefaults() override;

private:
    std::string m_Tag;
};
