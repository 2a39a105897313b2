// The Tarvik camera: a second-generation camera over USB with single or dual readout (firmware
// 109 and later) and the converter defaults from its string database.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CamGen2Base.h"
#include "KorvelExport.h"

class KORVEL_EXPORT Tarvik : public CamGen2Base {
public:
    // The camera-mounted wheels: none, six or eight positions.
    enum FilterWheelType : int { FW_UNKNOWN_TYPE = 0, FW_SIX_POSITION = 7, FW_EIGHT_POSITION = 8 };

    Tarvik();
    ~Tarvik() override;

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
    // Dual readout: the region is symmetric about the sensor row's centre (the full frame is).
    bool AreColsCentered();
    void SetIsInterlineBit();
    void SetIsTarvikBit();
    void UpdateCamRegIfNeeded();
    void SetDualReadout(bool TurnOn);
    bool GetDualReadout();
    bool IsDualReadoutSupported();

    // The camera-mounted filter wheel. Revision 109 and later report its motion; for older
    // firmware the end of a move is estimated from the number of steps.
    void FilterWheelOpen(FilterWheelType type);
    void FilterWheelClose();
    void SetFilterWheelPos(uint16_t pos);
    uint16_t GetFilterWheelPos();
    Krv::FilterWheelStatus GetFilterWheelStatus();
    uint16_t GetFilterWheelMaxPositions();
    std::string GetFilterWheelName();
    void StartFwTimer(uint16_t targetPos);
    Krv::FilterWheelStatus FwStatusFromTimer();
    Krv::FilterWheelStatus FwStatusFromCamera();

protected:
    void MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) override;
    void UpdateCfgDefaults() override;

private:
    std::string m_Tag;
    FilterWheelType m_FwType = FW_UNKNOWN_TYPE;
    double m_FwMoveSecs = 0.0;
    std::shared_ptr<KrvTimer> m_FwTimer;
};
