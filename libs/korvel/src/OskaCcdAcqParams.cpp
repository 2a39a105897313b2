/*
 * Drives the two converters of a camera whose metadata names a 16-bit primary and a 12-bit
 * alternative converter. Resolution maps onto speed, and speed selects which converter runs and
 * which pattern files load. Gain and offset can be set only for the 12-bit converter: each value
 * goes out as a command word placed in register 62 and then handed over by a command write to
 * register 1, and the last values are cached in members for the getters. Init sets up the 12-bit
 * converter when it is present and then always selects normal speed. The column helpers check that
 * start, ROI, post-skip and clamp columns add up to the total.
 */
#include "OskaCcdAcqParams.h"

#include "CameraIo.h"
#include "KvnCamData.h"
#include "krvHelper.h"

namespace {
// Register numbers and bit masks used by the writes below; RegLoad is only read, through its
// mirror, for the simulation bit.
constexpr uint16_t RegCommand = 1;
constexpr uint16_t RegSpeed = 2;
constexpr uint16_t RegLoad = 3;
constexpr uint16_t RegAdWord = 62;
// Written to RegCommand after a word is in RegAdWord, so the converter takes that word.
constexpr uint16_t PassWordToAdc = 0x8000;
constexpr uint16_t FastSpeedBit = 0x0400;
constexpr uint16_t SimModeBit = 0x8000;
constexpr uint16_t PrimeWord = 0x0048;
constexpr uint16_t GainWordBase = 0x4000;
constexpr uint16_t OffsetWordBase = 0x2000;

// Bit i of value (i below bits) goes to bit 10 - i of the word.
uint16_t reversedBits(uint16_t value, int bits) {
    uint16_t word = 0;
    for (int i = 0; i < bits; ++i) {
        if ((value >> i) & 1) word = static_cast<uint16_t>(word | (1u << (10 - i)));
    }
    return word;
}
}  // namespace

OskaCcdAcqParams::OskaCcdAcqParams(std::shared_ptr<CKvnCamData>& camData, std::shared_ptr<CameraIo>& camIo,
                                   std::shared_ptr<PlatformData>& platformData)
    : CcdAcqParams(camData, camIo, platformData) {}

OskaCcdAcqParams::~OskaCcdAcqParams() = default;

void OskaCcdAcqParams::Init() {
    const CamCfg::KVN_CAMERA_METADATA& m = m_CamData->m_MetaData;
    // The 12-bit converter is set up only when the metadata lists it; the left-side defaults seed
    // both the converter and the cached getter values.
    if (m.AlternativeADType == CamCfg::KvnAdType_Oska_Twelve) {
        PrimeAdc();
        Set12BitGain(m.DefaultGainLeft);
        Set12BitOffset(m.DefaultOffsetLeft);
    }
    // Runs even without a 12-bit converter, so Init throws when the primary converter is not the
    // 16-bit type.
    SetSpeed(Krv::AdcSpeed_Normal);
}

// Resolution is a view of speed: 12-bit selects fast and 16-bit selects normal, and SetSpeed
// records both.
void OskaCcdAcqParams::SetResolution(Krv::Resolution res) {
    switch (res) {
        case Krv::Resolution_TwelveBit:
            SetSpeed(Krv::AdcSpeed_Fast);
            break;
        case Krv::Resolution_SixteenBit:
            SetSpeed(Krv::AdcSpeed_Normal);
            break;
        default:
            krvHelper::throwRuntimeException(m_fileName, "Invalid adc resolution, " + std::to_string(res),
                                             __LINE__, Krv::ErrorType_BadArgument);
    }
}

void OskaCcdAcqParams::SetSpeed(Krv::AdcSpeed speed) {
    // Every check before the first write: a refused speed leaves the camera as it was,
    // flushing included.
    const CamCfg::KVN_CAMERA_METADATA& m = m_CamData->m_MetaData;
    if (speed == Krv::AdcSpeed_Normal) {
        if (m.PrimaryADType != CamCfg::KvnAdType_Oska_Sixteen) {
            krvHelper::throwRuntimeException(
                m_fileName, "Invalid adc type " + std::to_string(m.PrimaryADType) + " for 16bit conversion.",
                __LINE__, Krv::ErrorType_NotSupported);
        }
    } else if (speed == Krv::AdcSpeed_Fast) {
        if (m.AlternativeADType != CamCfg::KvnAdType_Oska_Twelve) {
            krvHelper::throwRuntimeException(
                m_fileName, "Invalid adc type " + std::to_string(m.AlternativeADType) + " for 12bit conversion.",
                __LINE__, Krv::ErrorType_NotSupported);
        }
        // Fast speed on Ethernet only logs a warning and returns, leaving speed, resolution and
        // registers as they were; the caller gets no exception.
        if (m_CamIo->GetInterfaceType() == CamModel::Interface_Ethernet) {
            krvHelper::LogWarningMsg(m_fileName, "Krv::Resolution_TwelveBit not supported on oska ethernet interface.",
                                     __LINE__);
            return;
        }
    } else {
        krvHelper::throwRuntimeException(m_fileName, "Invalid adc speed " + std::to_string(speed), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    // Runs before Reset(false), so a throw here also leaves the camera untouched.
    CheckSpeedPatterns(speed);

    // Every step that reconfigures the camera sits between Reset(false) and Reset(true).
    m_CamIo->Reset(false);
    if (speed == Krv::AdcSpeed_Normal) {
        // Binning is capped for the chosen speed before LoadAllPatternFiles reads m_NumCols2Bin.
        // Normal speed passes the complement of FastSpeedBit to ReadAndWriteReg, while fast speed
        // passes the bit itself to ReadOrWriteReg.
        CapColBinning(GetMaxNormalBinCols(), m_fileName, "nomral", __LINE__);
        m_CamIo->ReadAndWriteReg(RegSpeed, static_cast<uint16_t>(~FastSpeedBit));
    } else {
        CapColBinning(GetMaxFastBinCols(), m_fileName, "fast", __LINE__);
        m_CamIo->ReadOrWriteReg(RegSpeed, FastSpeedBit);
    }
    LoadAllPatternFiles(speed, m_NumCols2Bin);
    m_CamIo->Reset(true);
    // Stored last, so any exception above leaves the previous speed and resolution in place for
    // GetPixelShift.
    m_speed = speed;
    m_resolution = speed == Krv::AdcSpeed_Fast ? Krv::Resolution_TwelveBit : Krv::Resolution_SixteenBit;
}

// Only converter 1, the 12-bit one, takes a gain; the channel argument is ignored.
void OskaCcdAcqParams::SetAdcGain(uint16_t gain, int ad, int /*channel*/) {
    if (ad != 1) {
        krvHelper::throwRuntimeException(m_fileName, "Cannot SetAdcGain invalid adc value " + std::to_string(ad),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    Set12BitGain(gain);
}

uint16_t OskaCcdAcqParams::GetAdcGain(int ad, int /*channel*/) {
    if (ad == 1) return m_12BitGain;
    // Converter 0 reports the 16-bit gain from metadata, converted through long long so the
    // fraction is dropped: 2.75 gives 2.
    if (ad == 0) return static_cast<uint16_t>(static_cast<long long>(Get16bitGain()));
    krvHelper::throwRuntimeException(m_fileName, "Cannot GetAdcGain invalid adc value " + std::to_string(ad),
                                     __LINE__, Krv::ErrorType_BadArgument);
}

void OskaCcdAcqParams::SetAdcOffset(uint16_t offset, int ad, int /*channel*/) {
    if (ad != 1) {
        krvHelper::throwRuntimeException(m_fileName, "Cannot SetAdcOffset invalid adc value " + std::to_string(ad),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    Set12BitOffset(offset);
}

// Only converter 1 has an offset; any other number throws.
uint16_t OskaCcdAcqParams::GetAdcOffset(int ad, int /*channel*/) {
    if (ad != 1) {
        krvHelper::throwRuntimeException(m_fileName, "Cannot GetAdcOffset invalid adc value " + std::to_string(ad),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    return m_12BitOffset;
}

// Uses ReadMirrorReg for RegLoad; true when its top bit 0x8000 is set.
bool OskaCcdAcqParams::IsAdsSimModeOn() { return (m_CamIo->ReadMirrorReg(RegLoad) & SimModeBit) != 0; }

// Zero in simulation mode; otherwise the metadata latency of the converter that the current
// resolution uses.
uint16_t OskaCcdAcqParams::GetPixelShift() {
    if (IsAdsSimModeOn()) return 0;
    const CamCfg::KVN_CAMERA_METADATA& m = m_CamData->m_MetaData;
    return m_resolution == Krv::Resolution_TwelveBit ? m.AlternativeADLatency : m.PrimaryADLatency;
}

uint16_t OskaCcdAcqParams::GetCcdImgRows() { return m_RoiNumRows; }

uint16_t OskaCcdAcqParams::GetCcdImgCols() { return m_RoiNumCols; }

uint16_t OskaCcdAcqParams::GetCcdImgBinRows() { return m_NumRows2Bin; }

uint16_t OskaCcdAcqParams::GetCcdImgBinCols() { return m_NumCols2Bin; }

uint16_t OskaCcdAcqParams::GetTotalCcdCols() { return m_CamData->m_MetaData.TotalColumns; }

// Columns left after the ROI: a total of 1000, an ROI of 500 starting at 100 and 20 clamp columns
// give 380. The arithmetic is 16-bit.
uint16_t OskaCcdAcqParams::CalcHPostRoiSkip(uint16_t startCol, uint16_t roiCols) {
    const CamCfg::KVN_CAMERA_METADATA& m = m_CamData->m_MetaData;
    return static_cast<uint16_t>(m.TotalColumns - roiCols - startCol - m.ClampColumns);
}

// Checks the sum CalcHPostRoiSkip relies on: with the numbers above, 100 + 380 + 500 + 20 = 1000
// passes.
bool OskaCcdAcqParams::IsColCalcGood(uint16_t roiCols, uint16_t startCol, uint16_t postSkip) {
    const auto sum = static_cast<uint16_t>(startCol + postSkip + roiCols + m_CamData->m_MetaData.ClampColumns);
    return sum == m_CamData->m_MetaData.TotalColumns;
}

CamCfg::KVN_HPATTERN_FILE OskaCcdAcqParams::GetHPattern(Krv::AdcSpeed speed, HPatternType type) {
    return DefaultGetHPattern(speed, type);
}

// Order matters: the word is placed in RegAdWord first, and the RegCommand write then passes it
// on.
void OskaCcdAcqParams::WriteAdcWord(uint16_t word) {
    m_CamIo->WriteReg(RegAdWord, word);
    m_CamIo->WriteReg(RegCommand, PassWordToAdc);
}

// The fixed prime word goes first, then the configuration word from metadata, both through
// WriteAdcWord.
void OskaCcdAcqParams::PrimeAdc() {
    WriteAdcWord(PrimeWord);
    WriteAdcWord(m_CamData->m_MetaData.AdCfg);
}

// Gain 1 becomes 0x4400. Bits above the low 10 are not sent and are masked out of the cached
// value, so Get12BitGain returns what the converter received.
void OskaCcdAcqParams::Set12BitGain(uint16_t gain) {
    WriteAdcWord(static_cast<uint16_t>(GainWordBase | reversedBits(gain, 10)));
    m_12BitGain = static_cast<uint16_t>(gain & 0x3FF);
}

// Offset 1 becomes 0x2400; only the low 8 bits are sent, while the cache keeps the value as given.
void OskaCcdAcqParams::Set12BitOffset(uint16_t offset) {
    WriteAdcWord(static_cast<uint16_t>(OffsetWordBase | reversedBits(offset, 8)));
    m_12BitOffset = offset;
}

// Read from metadata, not from the device.
double OskaCcdAcqParams::Get16bitGain() const { return m_CamData->m_MetaData.ReportedGainSixteenBit; }
