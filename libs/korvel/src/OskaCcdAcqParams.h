// Acquisition parameters of the first-generation camera: a 16-bit converter at normal speed
// and a 12-bit one at fast speed, whose gain and offset are written as bit-reversed words.
#pragma once
#include <cstdint>

#include "CcdAcqParams.h"

// Camera-specific overrides of CcdAcqParams; the class uses the base's camera data, I/O and
// geometry fields and adds the 12-bit converter's cached gain and offset.
class OskaCcdAcqParams : public CcdAcqParams {
public:
    OskaCcdAcqParams(std::shared_ptr<CKvnCamData>& camData, std::shared_ptr<CameraIo>& camIo,
                     std::shared_ptr<PlatformData>& platformData);
    ~OskaCcdAcqParams() override;

    void Init() override;
    void SetResolution(Krv::Resolution res) override;
    void SetSpeed(Krv::AdcSpeed speed) override;
    void SetAdcGain(uint16_t gain, int ad, int channel) override;
    uint16_t GetAdcGain(int ad, int channel) override;
    void SetAdcOffset(uint16_t offset, int ad, int channel) override;
    uint16_t GetAdcOffset(int ad, int channel) override;
    bool IsAdsSimModeOn() override;
    uint16_t GetPixelShift() override;
    uint16_t GetCcdImgRows() override;
    uint16_t GetCcdImgCols() override;
    uint16_t GetCcdImgBinRows() override;
    uint16_t GetCcdImgBinCols() override;
    uint16_t GetTotalCcdCols() override;
    uint16_t CalcHPostRoiSkip(uint16_t startCol, uint16_t roiCols) override;
    bool IsColCalcGood(uint16_t roiCols, uint16_t startCol, uint16_t postSkip) override;
    CamCfg::KVN_HPATTERN_FILE GetHPattern(Krv::AdcSpeed speed, HPatternType type) override;

    // These write the converter directly and skip the converter-number check that SetAdcGain and
    // SetAdcOffset perform.
    void PrimeAdc();
    void Set12BitGain(uint16_t gain);
    void Set12BitOffset(uint16_t offset);
    double Get16bitGain() const;
    // Return cached values, not a device read.
    uint16_t Get12BitGain() const { return m_12BitGain; }
    uint16_t Get12BitOffset() const { return m_12BitOffset; }

private:
    void WriteAdcWord(uint16_t word);

    // Unit name passed to every exception and log message.
    const std::string m_fileName = "OskaCcdAcqParams";
    // Last gain sent, masked to 10 bits, and last offset sent; both stay zero until Init or a
    // setter runs.
    uint16_t m_12BitGain = 0;
    uint16_t m_12BitOffset = 0;
};
