// The Tevra camera: a second-generation camera over USB with one or four sensor outputs, whose
// region must be centred and symmetric in rows and columns.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "CamGen2Base.h"
#include "KorvelExport.h"

class KORVEL_EXPORT Tevra : public CamGen2Base {
public:
    Tevra();
    ~Tevra() override;

    void OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                        uint16_t Id) override;
    void CloseConnection() override;
    void Init() override;
    void StartExposure(double Duration, bool IsLight) override;
    int32_t GetNumAdChannels() override;
    void SetFanMode(Krv::FanMode mode, bool PreCondCooling) override;  // no fan: does nothing
    Krv::FanMode GetFanMode() override;                                // always off
    void CfgCamFromId(uint16_t CameraId) override;
    void ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) override;
    void FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                          int32_t cols) override;

    void UpdateCfgWithStrDbInfo();
    bool IsRoiCenteredAndSymmetric(uint16_t total, uint16_t start, uint16_t count);
    void SetIsTevraBit();

protected:
    // The platform type of a model built on this one, and whether its four outputs are
    // reordered (true) or copied as they come.
    Tevra(CamModel::PlatformType type, bool fixOutputs);
    void MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) override;
    void UpdateCfgDefaults() override;

    std::string m_Tag;
    bool m_FixOutputs;
};
