// The base of the second-generation camera models: status and image reading, stopping, the
// fixed capacities, cooler drive and heat-sink temperature, the image counts of an exposure and
// the exposure start, plus the open, converter-default, readout and region steps the models share.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KorvelCam.h"
#include "KorvelExport.h"

class KORVEL_EXPORT CamGen2Base : public KorvelCam {
public:
    explicit CamGen2Base(CamModel::PlatformType type);
    ~CamGen2Base() override;

    CameraStatusRegs GetStatus() override;
    Krv::Status GetImagingStatus() override;
    void GetImage(std::vector<uint16_t>& image) override;
    void StopExposure(bool Digitize) override;
    int32_t GetAvailableMemory() override;
    int32_t GetNumAds() override;
    double GetCoolerDrive() override;
    double GetTempHeatsink() override;
    uint16_t ExposureZ() override;
    uint16_t GetImageZ() override;
    uint16_t GetIlluminationMask() override;

    void DefaultStartExposure(double Duration, bool IsLight, bool ResetAroundRegs);

protected:
    // Open steps 1 to 8 with the model's front end, converter defaults and log choice.
    void DefaultOpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                               uint16_t Id, const std::string& unit, bool logConnect);
    // Builds the model's front end; called with the old objects already released.
    virtual void MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) = 0;
    // Takes the converter defaults from the camera into the configuration.
    virtual void UpdateCfgDefaults() = 0;
    void VerifyCamId(const std::string& unit);
    // Texts 31, 30, 33 and 32 of the string database into the default gains and offsets.
    void ApplyStrDbDefaults(const CamInfo::StrDb& db, const std::string& unit);
    bool AreColsCentered();
    void CheckDualReadoutColumns(const std::string& unit);
    void ExposureRowsCols(uint16_t& rows, uint16_t& cols, bool tdiOneRow, bool dualAdjust);
    void FixOneOrTwoOutputs(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                            int32_t cols, const std::string& unit);
    void SetIsInterlineBit();
    void SwitchReadout(bool on, bool supported, const std::string& unit);
    void StartInSingleReadout();
    bool IsDualReadout();
    // For the destructors: closes an open camera; nothing leaves it.
    void CloseFromDestructor(const std::string& cls) noexcept;

    std::string m_Gen2Tag;
};
