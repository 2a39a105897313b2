// The acquisition parameters of one open camera: region of interest, binning, converter speed
// and resolution, the readout patterns of the configuration, and the imaging registers that
// describe the geometry of the next image. The generation subclasses supply the converters and
// the geometry that depends on the number of sensor outputs.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CamCfgMatrix.h"
#include "KrvTypes.h"

class CKvnCamData;
class CameraIo;
class PlatformData;

class CcdAcqParams {
public:
    enum HPatternType { CLAMP = 0, SKIP = 1, ROI = 2 };
    using RegList = std::vector<std::pair<uint16_t, uint16_t>>;

    CcdAcqParams(std::shared_ptr<CKvnCamData>& camData, std::shared_ptr<CameraIo>& camIo,
                 std::shared_ptr<PlatformData>& platformData);
    virtual ~CcdAcqParams();

    virtual void Init() = 0;
    virtual void SetResolution(Krv::Resolution res) = 0;
    virtual void SetSpeed(Krv::AdcSpeed speed) = 0;
    virtual void SetAdcGain(uint16_t gain, int ad, int channel) = 0;
    virtual uint16_t GetAdcGain(int ad, int channel) = 0;
    virtual void SetAdcOffset(uint16_t offset, int ad, int channel) = 0;
    virtual uint16_t GetAdcOffset(int ad, int channel) = 0;
    virtual bool IsAdsSimModeOn() = 0;
    virtual uint16_t GetPixelShift() = 0;
    virtual uint16_t GetCcdImgRows() = 0;
    virtual uint16_t GetCcdImgCols() = 0;
    virtual uint16_t GetCcdImgBinRows() = 0;
    virtual uint16_t GetCcdImgBinCols() = 0;
    virtual uint16_t GetTotalCcdCols() = 0;
    virtual uint16_t CalcHPostRoiSkip(uint16_t startCol, uint16_t roiCols) = 0;
    virtual bool IsColCalcGood(uint16_t roiCols, uint16_t startCol, uint16_t postSkip) = 0;
    virtual CamCfg::KVN_HPATTERN_FILE GetHPattern(Krv::AdcSpeed speed, HPatternType type) = 0;

    void SetRoiStartRow(uint16_t row);
    void SetRoiStartCol(uint16_t col);
    void SetRoiNumRows(uint16_t rows);
    void SetRoiNumCols(uint16_t cols);
    uint16_t GetRoiStartRow() const { return m_RoiStartRow; }
    uint16_t GetRoiStartCol() const { return m_RoiStartCol; }
    uint16_t GetRoiNumRows() const { return m_RoiNumRows; }
    uint16_t GetRoiNumCols() const { return m_RoiNumCols; }

    void SetNumCols2Bin(uint16_t bin);
    void SetNumRows2Bin(uint16_t bin);
    uint16_t GetNumCols2Bin() const { return m_NumCols2Bin; }
    uint16_t GetNumRows2Bin() const { return m_NumRows2Bin; }
    uint16_t GetMaxBinCols();
    uint16_t GetMaxBinRows();
    uint16_t GetMaxNormalBinCols() const;
    uint16_t GetMaxFastBinCols() const;

    Krv::AdcSpeed GetSpeed() const { return m_speed; }
    Krv::Resolution GetResolution() const { return m_resolution; }
    int GetReadoutType() const;  // 1 one output, 2 two, 3 four

    CamCfg::KVN_HPATTERN_FILE DefaultGetHPattern(Krv::AdcSpeed speed, HPatternType type);
    void LoadAllPatternFiles(Krv::AdcSpeed speed, uint16_t binning);
    void LoadHorizontalPatterns(Krv::AdcSpeed speed, uint16_t binning);
    void LoadRoiPattern(Krv::AdcSpeed speed, uint16_t binning);
    void SetRoiPattern(uint16_t binning);

    void SetImagingRegs(uint16_t firmwareRev);
    void GetPreVer11Settings(RegList& list, uint16_t pixelShift);
    void GetPostVer11Settings(RegList& list, uint16_t pixelShift);
    void AppendCommonHorizontals(RegList& list, uint16_t pixelShift);
    void CalcVerticalValues(uint16_t& preSkip, uint16_t& preBin, uint16_t& postSkip, uint16_t& postBin);
    void CalcVerticalValues(uint16_t& cnt1, uint16_t& rows1, uint16_t& preSkip, uint16_t& preBin, uint16_t& cnt2,
                            uint16_t& rows2, uint16_t& postSkip, uint16_t& postBin);
    void BalanceSections(uint16_t base, uint16_t sectionRows, uint16_t& count, uint16_t& rows, uint16_t& value,
                         uint16_t& flag);

    void SetAdsSimMode(bool on);
    // Kept for the caller; the readout does not change with it.
    void SetDigitizeOverscan(bool on) { m_DigitizeOverscan = on; }
    bool IsOverscanDigitized() const { return m_DigitizeOverscan; }
    void UpdateKvnCamData(std::shared_ptr<CKvnCamData>& camData);

    CcdAcqParams(const CcdAcqParams&) = delete;
    CcdAcqParams& operator=(const CcdAcqParams&) = delete;

protected:
    // The checks of a speed change that a generation shares, made before anything is written:
    // the three horizontal records of the speed must exist.
    void CheckSpeedPatterns(Krv::AdcSpeed speed);
    // The refusals of a new binning, in their order; max is the limit for this direction.
    void CheckNewBinning(uint16_t bin, uint16_t max, const std::string& what);
    // Lowers the column binning to max with the warning when the new speed cannot keep it.
    void CapColBinning(uint16_t max, const std::string& unit, const std::string& modeName, int line);

    const std::string m_fileName = "CcdAcqParams";
    std::shared_ptr<CKvnCamData> m_CamData;
    std::shared_ptr<CameraIo> m_CamIo;
    std::shared_ptr<PlatformData> m_PlatformData;
    Krv::Resolution m_resolution = Krv::Resolution_SixteenBit;
    Krv::AdcSpeed m_speed = Krv::AdcSpeed_Normal;
    uint16_t m_RoiStartRow = 0;
    uint16_t m_RoiStartCol = 0;
    uint16_t m_RoiNumRows = 0;
    uint16_t m_RoiNumCols = 0;
    uint16_t m_NumCols2Bin = 1;
    uint16_t m_NumRows2Bin = 1;
    bool m_DigitizeOverscan = false;
};
