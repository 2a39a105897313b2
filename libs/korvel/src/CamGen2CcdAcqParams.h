// Acquisition parameters of the second-generation cameras: two converters of three channels
// each, programmed through converter words, speed selection with the dual-output patterns of
// two-output Tarvik sensors, and the geometry of one-, two- and four-output sensors.
#pragma once
#include <cstdint>
#include <map>
#include <utility>

#include "CcdAcqParams.h"

class CamGen2CcdAcqParams : public CcdAcqParams {
public:
    struct AdcParams {
        uint16_t SelectBit = 0;
        uint16_t GainWordBase = 0;
        uint16_t OffsetWordBase = 0;
        uint16_t Gain = 0;
        uint16_t Offset = 0;
    };

    // The column where a row's two output halves meet, counted from the first column after the
    // clamp columns.
    static int CentreColumn(const CamCfg::KVN_CAMERA_METADATA& m);

    CamGen2CcdAcqParams(std::shared_ptr<CKvnCamData>& camData, std::shared_ptr<CameraIo>& camIo,
                        std::shared_ptr<PlatformData>& platformData);
    ~CamGen2CcdAcqParams() override;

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

    AdcParams GetAdcParams(int ad, int channel);
    void SetAdcParams(int ad, int channel, const AdcParams& params);
    uint16_t SelectAd(int ad, int channel);
    void Write2AdcReg(uint16_t word);
    void RestoreAdSelect(uint16_t saved);
    void SetAdcCfgAndMux(int ad, int channel);
    uint16_t GetOddColsAdjust() const;

private:
    std::map<std::pair<int, int>, AdcParams>::iterator Find(int ad, int channel);
    bool UsesDualPatterns() const;
    // One gain or offset word through the select sequence; the entry changes only on success.
    void WriteAdcValue(uint16_t value, int ad, int channel, bool gain);

    const std::string m_fileName = "CamGen2CcdAcqParams";
    std::map<std::pair<int, int>, AdcParams> m_AdcParams;
};
