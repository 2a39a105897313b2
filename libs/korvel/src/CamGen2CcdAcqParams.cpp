/*
 * Implements the second-generation acquisition parameters on top of CcdAcqParams. Converter
 * settings live in m_AdcParams, keyed by (converter, channel). Each gain, offset or configuration
 * write selects the converter in register 12, passes one word through register 62 and the command
 * register, then restores the saved select value. SetSpeed validates the request, rewrites the
 * speed bit, the ROI mask and the pattern files, and only then records m_speed, which
 * GetPixelShift reads. The geometry methods derive image columns, total columns and the post-ROI
 * skip from GetReadoutType (1, 2 or 3). Init programs the matrix defaults after construction.
 */
#include "CamGen2CcdAcqParams.h"

#include "CameraInfo.h"
#include "CameraIo.h"
#include "KvnCamData.h"
#include "krvHelper.h"

namespace {
constexpr uint16_t RegCommand = 1;
constexpr uint16_t RegSpeed = 2;
constexpr uint16_t RegLoad = 3;
constexpr uint16_t RegRoiMask = 8;
constexpr uint16_t RegAdSelect = 12;
constexpr uint16_t RegAdWord = 62;
constexpr uint16_t PassWordToAdc = 0x8000;
constexpr uint16_t FastSpeedBit = 0x0400;
constexpr uint16_t SimModeBit = 0x8000;
constexpr uint16_t MaxGain = 63;
constexpr uint16_t MaxOffset = 511;
constexpr uint16_t MuxFourOutputs = 0x10D0;
constexpr uint16_t MuxOtherOutputs = 0x10C0;
}  // namespace

// Six entries are created: converters 0 and 1, each with channels 0 to 2. Both converters share
// the same word bases and select bit 0x0002, and the cached gain and offset start at 0 until
// written. Find throws for any other key, such as (2, 0) or (0, 3).
CamGen2CcdAcqParams::CamGen2CcdAcqParams(std::shared_ptr<CKvnCamData>& camData, std::shared_ptr<CameraIo>& camIo,
                                         std::shared_ptr<PlatformData>& platformData)
    : CcdAcqParams(camData, camIo, platformData) {
    for (int ad = 0; ad < 2; ++ad) {
        m_AdcParams[{ad, 0}] = AdcParams{0x0002, 0x2000, 0x5000, 0, 0};
        m_AdcParams[{ad, 1}] = AdcParams{0x0002, 0x4000, 0x7000, 0, 0};
        m_AdcParams[{ad, 2}] = AdcParams{0x0002, 0x3000, 0x6000, 0, 0};
    }
}

CamGen2CcdAcqParams::~CamGen2CcdAcqParams() = default;

std::map<std::pair<int, int>, CamGen2CcdAcqParams::AdcParams>::iterator CamGen2CcdAcqParams::Find(int ad,
                                                                                                   int channel) {
    auto it = m_AdcParams.find({ad, channel});
    if (it == m_AdcParams.end()) {
        krvHelper::throwRuntimeException(m_fileName,
                                         "Invalid input ad ( " + std::to_string(ad) + " ) or channel ( " +
                                             std::to_string(channel) + " ) ",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    return it;
}

// Configuration and mux are written once per converter, through channel 0. All three channels then
// get the Left defaults on converter 0 and the Right defaults on converter 1. Finally Normal speed
// loads the patterns. Gains above 63 are stored as 63.
void CamGen2CcdAcqParams::Init() {
    const CamCfg::KVN_CAMERA_METADATA& m = m_CamData->m_MetaData;
    SetAdcCfgAndMux(0, 0);
    for (int channel = 0; channel < 3; ++channel) {
        SetAdcGain(m.DefaultGainLeft, 0, channel);
        SetAdcOffset(m.DefaultOffsetLeft, 0, channel);
    }
    SetAdcCfgAndMux(1, 0);
    for (int channel = 0; channel < 3; ++channel) {
        SetAdcGain(m.DefaultGainRight, 1, channel);
        SetAdcOffset(m.DefaultOffsetRight, 1, channel);
    }
    SetSpeed(Krv::AdcSpeed_Normal);
}

void CamGen2CcdAcqParams::SetResolution(Krv::Resolution /*res*/) {
    krvHelper::throwRuntimeException(m_fileName, "cannot set CCD adc resolution on tarvik/Quelmcameras", __LINE__,
                                     Krv::ErrorType_NotSupported);
}

void CamGen2CcdAcqParams::SetSpeed(Krv::AdcSpeed speed) {
    // Every check before the first write: a refused speed leaves the camera as it was,
    // flushing included.
    if (speed != Krv::AdcSpeed_Normal && speed != Krv::AdcSpeed_Fast && speed != Krv::AdcSpeed_Video) {
        krvHelper::throwRuntimeException(m_fileName, "Invalid adc speed " + std::to_string(speed), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    // Video needs binning of 1 on both axes, so a 2 × 1 bin is refused before any write.
    if (speed == Krv::AdcSpeed_Video) {
        if (m_NumCols2Bin != 1) {
            krvHelper::throwRuntimeException(m_fileName, "Video mode not allowed when column binning is enabled.",
                                             __LINE__, Krv::ErrorType_WrongState);
        }
        if (m_NumRows2Bin != 1) {
            krvHelper::throwRuntimeException(m_fileName, "Video mode not allowed when row binning is enabled.",
                                             __LINE__, Krv::ErrorType_WrongState);
        }
    }
    CheckSpeedPatterns(speed);

    m_CamIo->Reset(false);
    const CKvnCamData& d = *m_CamData;
    switch (speed) {
        case Krv::AdcSpeed_Normal:
            CapColBinning(GetMaxNormalBinCols(), m_fileName, "nomral", __LINE__);
            m_CamIo->ReadAndWriteReg(RegSpeed, static_cast<uint16_t>(~FastSpeedBit));
            m_CamIo->WriteReg(RegRoiMask, d.m_RoiPatternNormal.Mask);
            break;
        case Krv::AdcSpeed_Fast:
            CapColBinning(GetMaxFastBinCols(), m_fileName, "fast", __LINE__);
            m_CamIo->ReadOrWriteReg(RegSpeed, FastSpeedBit);
            m_CamIo->WriteReg(RegRoiMask, d.m_RoiPatternFast.Mask);
            break;
        default:
            // Video clears the fast bit just as Normal does. It differs only in the ROI mask and
            // the pattern files loaded for it.
            m_CamIo->ReadAndWriteReg(RegSpeed, static_cast<uint16_t>(~FastSpeedBit));
            m_CamIo->WriteReg(RegRoiMask, d.m_RoiPatternVideo.Mask);
            break;
    }
    LoadAllPatternFiles(speed, m_NumCols2Bin);
    m_CamIo->Reset(true);
    // m_speed is assigned only after every write has returned, and GetPixelShift picks its latency
    // from it.
    m_speed = speed;
}

// For converter 0, channel 0, a gain of 100 is limited to 63 and written as 0x2000 | 63 = 0x203F.
// An offset of 600 becomes 511 and is written as 0x5000 | 0x1FF = 0x51FF. The cache keeps the
// limited value, so GetAdcGain then returns 63, not 100.
void CamGen2CcdAcqParams::WriteAdcValue(uint16_t value, int ad, int channel, bool gain) {
    auto it = Find(ad, channel);
    const uint16_t max = gain ? MaxGain : MaxOffset;
    const uint16_t limited = value > max ? max : value;
    const uint16_t base = gain ? it->second.GainWordBase : it->second.OffsetWordBase;
    const uint16_t saved = SelectAd(ad, channel);
    Write2AdcReg(static_cast<uint16_t>(base | limited));
    RestoreAdSelect(saved);
    (gain ? it->second.Gain : it->second.Offset) = limited;
}

void CamGen2CcdAcqParams::SetAdcGain(uint16_t gain, int ad, int channel) { WriteAdcValue(gain, ad, channel, true); }

uint16_t CamGen2CcdAcqParams::GetAdcGain(int ad, int channel) { return Find(ad, channel)->second.Gain; }

void CamGen2CcdAcqParams::SetAdcOffset(uint16_t offset, int ad, int channel) {
    WriteAdcValue(offset, ad, channel, false);
}

uint16_t CamGen2CcdAcqParams::GetAdcOffset(int ad, int channel) { return Find(ad, channel)->second.Offset; }

// The bit is read live from register 3 on every call; it is not cached.
bool CamGen2CcdAcqParams::IsAdsSimModeOn() { return (m_CamIo->ReadReg(RegLoad) & SimModeBit) != 0; }

// In simulation mode there is no shift. Otherwise Fast uses the alternative latency, and Normal
// and Video use the primary one.
uint16_t CamGen2CcdAcqParams::GetPixelShift() {
    if (IsAdsSimModeOn()) return 0;
    const CamCfg::KVN_CAMERA_METADATA& m = m_CamData->m_MetaData;
    return m_speed == Krv::AdcSpeed_Fast ? m.AlternativeADLatency : m.PrimaryADLatency;
}

// Readout type 3 halves the rows, so 1000 becomes 500 and 1001 becomes 500.
uint16_t CamGen2CcdAcqParams::GetCcdImgRows() {
    return GetReadoutType() == 3 ? static_cast<uint16_t>(m_RoiNumRows / 2) : m_RoiNumRows;
}

// For 401 ROI columns, type 1 gives 401. Type 2 drops the odd column first, giving (401 − 1) / 2 =
// 200, and other types give 401 / 2 = 200.
uint16_t CamGen2CcdAcqParams::GetCcdImgCols() {
    switch (GetReadoutType()) {
        case 1:
            return m_RoiNumCols;
        case 2:
            return static_cast<uint16_t>((m_RoiNumCols - (m_RoiNumCols & 1)) / 2);
        default:
            return static_cast<uint16_t>(m_RoiNumCols / 2);
    }
}

uint16_t CamGen2CcdAcqParams::GetCcdImgBinRows() { return m_NumRows2Bin; }

uint16_t CamGen2CcdAcqParams::GetCcdImgBinCols() { return m_NumCols2Bin; }

// Every readout type other than 1 counts one output's half of the row.
uint16_t CamGen2CcdAcqParams::GetTotalCcdCols() {
    const uint16_t total = m_CamData->m_MetaData.TotalColumns;
    return GetReadoutType() == 1 ? total : static_cast<uint16_t>(total / 2);
}

// For 1000 total columns and 10 clamp columns, this gives 490.
int CamGen2CcdAcqParams::CentreColumn(const CamCfg::KVN_CAMERA_METADATA& m) {
    return m.TotalColumns / 2 - m.ClampColumns;
}

// Type 1, with 1000 total columns, start 100, 400 ROI columns and 10 clamp columns, gives 1000 −
// 100 − 400 − 10 = 490. Type 2, with centre 490, gives 0 for start 290 and 200 columns, or 190 for
// start 100. A region past the centre is held at 0. Types other than 1 and 2 always give 0.
uint16_t CamGen2CcdAcqParams::CalcHPostRoiSkip(uint16_t startCol, uint16_t roiCols) {
    const CamCfg::KVN_CAMERA_METADATA& m = m_CamData->m_MetaData;
    switch (GetReadoutType()) {
        case 1:
            return static_cast<uint16_t>(m.TotalColumns - startCol - roiCols - m.ClampColumns);
        case 2: {
            // The columns left between the region and the row's centre, in one output's half.
            const int skip = CentreColumn(m) - int{startCol} - int{roiCols};
            return skip < 0 ? 0 : static_cast<uint16_t>(skip);
        }
        default:
            return 0;
    }
}

bool CamGen2CcdAcqParams::IsColCalcGood(uint16_t roiCols, uint16_t startCol, uint16_t postSkip) {
    // The sum is cast to 16 bits before the comparison. Under type 2, start 290, skip 0, 200
    // columns and 10 clamp columns sum to 500 = 1000 / 2.
    const auto sum = static_cast<uint16_t>(startCol + postSkip + roiCols + m_CamData->m_MetaData.ClampColumns);
    // Two outputs read each half toward the centre: the region must reach it on both sides, the
    // same symmetry the models check before an exposure.
    if (GetReadoutType() == 2 && postSkip != 0) return false;
    return sum == GetTotalCcdCols();
}

bool CamGen2CcdAcqParams::UsesDualPatterns() const {
    return CamModel::GetPlatformType(m_CamData->m_MetaData.CameraLine) == CamModel::Platform_Tarvik &&
           GetReadoutType() == 2;
}

CamCfg::KVN_HPATTERN_FILE CamGen2CcdAcqParams::GetHPattern(Krv::AdcSpeed speed, HPatternType type) {
    // Dual patterns apply only to Tarvik sensors in readout type 2; every other case uses the base
    // class's patterns.
    if (!UsesDualPatterns()) return DefaultGetHPattern(speed, type);
    const CKvnCamData& d = *m_CamData;
    // The array holds clamp, skip and roi in that order, and type is used directly as the index,
    // so this order must follow HPatternType's numbering. Video has no dual patterns and is
    // refused before the type is checked.
    const CamCfg::KVN_HPATTERN_FILE* byKind[3] = {nullptr, nullptr, nullptr};
    switch (speed) {
        case Krv::AdcSpeed_Normal:
            byKind[0] = &d.m_ClampPatternNormalDual, byKind[1] = &d.m_SkipPatternNormalDual,
            byKind[2] = &d.m_RoiPatternNormalDual;
            break;
        case Krv::AdcSpeed_Fast:
            byKind[0] = &d.m_ClampPatternFastDual, byKind[1] = &d.m_SkipPatternFastDual,
            byKind[2] = &d.m_RoiPatternFastDual;
            break;
        default:
            krvHelper::throwRuntimeException(
                m_fileName, "Invalid adc speed, " + std::to_string(speed) + " cannot fetch pattern file", __LINE__,
                Krv::ErrorType_BadArgument);
    }
    if (type < CLAMP || type > ROI) {
        krvHelper::throwRuntimeException(
            m_fileName, "Invalid h pattern type " + std::to_string(type) + " cannot fetch pattern file", __LINE__,
            Krv::ErrorType_BadArgument);
    }
    return *byKind[type];
}

CamGen2CcdAcqParams::AdcParams CamGen2CcdAcqParams::GetAdcParams(int ad, int channel) {
    return Find(ad, channel)->second;
}

// This replaces the whole entry, including the cached gain and offset, and writes nothing to the
// camera.
void CamGen2CcdAcqParams::SetAdcParams(int ad, int channel, const AdcParams& params) {
    Find(ad, channel)->second = params;
}

// The select value is read from the mirror. Converter 1 sets the entry's select bit and converter
// 0 clears it, and the prior value is returned for RestoreAdSelect. Channel changes nothing here
// beyond the Find check, because every entry carries the same select bit.
uint16_t CamGen2CcdAcqParams::SelectAd(int ad, int channel) {
    const uint16_t selectBit = Find(ad, channel)->second.SelectBit;
    const uint16_t saved = m_CamIo->ReadMirrorReg(RegAdSelect);
    m_CamIo->WriteReg(RegAdSelect,
                      ad != 0 ? static_cast<uint16_t>(saved | selectBit) : static_cast<uint16_t>(saved & ~selectBit));
    return saved;
}

// The word must be in register 62 before the command bit is written; swapping the two writes would
// pass whatever word was there before.
void CamGen2CcdAcqParams::Write2AdcReg(uint16_t word) {
    m_CamIo->WriteReg(RegAdWord, word);
    m_CamIo->WriteReg(RegCommand, PassWordToAdc);
}

void CamGen2CcdAcqParams::RestoreAdSelect(uint16_t saved) { m_CamIo->WriteReg(RegAdSelect, saved); }

void CamGen2CcdAcqParams::SetAdcCfgAndMux(int ad, int channel) {
    // The lookup only validates the key, so an invalid converter or channel throws before any
    // register is touched.
    Find(ad, channel);
    const uint16_t mux = GetReadoutType() == 3 ? MuxFourOutputs : MuxOtherOutputs;
    const uint16_t saved = SelectAd(ad, channel);
    Write2AdcReg(m_CamData->m_MetaData.AdCfg);
    Write2AdcReg(mux);
    RestoreAdSelect(saved);
}

// This is 1 for an odd column count and 0 for an even one; ExposureRowsCols subtracts it in dual
// readout.
uint16_t CamGen2CcdAcqParams::GetOddColsAdjust() const { return static_cast<uint16_t>(m_RoiNumCols & 1); }
