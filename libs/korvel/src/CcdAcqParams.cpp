/*
 * Validates and stores one camera's region of interest and binning, picks a converter speed's
 * readout pattern records from the camera data, and turns the region into imaging register values
 * written through the camera I/O object. In SetImagingRegs, AppendCommonHorizontals checks the
 * columns and emits registers 14 to 16, CalcVerticalValues derives the row skips, and the firmware
 * revision picks a six- or ten-register vertical block starting at register 30. Subclasses answer
 * the geometry queries and GetHPattern. The setters check each value alone; the fit of start plus
 * size is checked only when the registers are built.
 */
#include "CcdAcqParams.h"

#include <algorithm>

#include "CameraIo.h"
#include "KvnCamData.h"
#include "PlatformData.h"
#include "krvHelper.h"

namespace {
constexpr uint16_t RegLoad = 3;
constexpr uint16_t RegRoiPattern = 6;
constexpr uint16_t RegRoiMask = 8;
constexpr uint16_t RegClampPattern = 10;
constexpr uint16_t RegSkipPattern = 11;
constexpr uint16_t RegStartCol = 14;
constexpr uint16_t RegImgCols = 15;
constexpr uint16_t RegPostSkipCols = 16;
constexpr uint16_t RegVertical = 30;
// SimModeBit is set or cleared in register 3; the three load bits go to LoadHorizontalPattern with
// the clamp, skip and ROI records.
constexpr uint16_t SimModeBit = 0x8000;
constexpr uint16_t ClampLoadBit = 0x08;
constexpr uint16_t SkipLoadBit = 0x10;
constexpr uint16_t RoiLoadBit = 0x20;
// RowBinMark is OR-ed into the image row binning value of both vertical blocks; SingleRowOffsetBit
// marks a skip count moved into a bin slot.
constexpr uint16_t RowBinMark = 0x1000;
constexpr uint16_t SingleRowOffsetBit = 0x4000;
// A skip never exceeds this many single rows after revision 11; the rest goes into sections.
constexpr uint16_t MaxSingleSkip = 70;
constexpr uint16_t PreSectionRows = 50;
constexpr uint16_t PostSectionRows = 2048;

std::string str(long long v) { return std::to_string(v); }
}  // namespace

// The region starts as the whole imaging area: start column from PreRoiSkipColumns, size from
// ImagingRows and ImagingColumns, and start row 0 from the member initialiser.
CcdAcqParams::CcdAcqParams(std::shared_ptr<CKvnCamData>& camData, std::shared_ptr<CameraIo>& camIo,
                           std::shared_ptr<PlatformData>& platformData)
    : m_CamData(camData),
      m_CamIo(camIo),
      m_PlatformData(platformData),
      m_RoiStartCol(camData->m_MetaData.PreRoiSkipColumns),
      m_RoiNumRows(camData->m_MetaData.ImagingRows),
      m_RoiNumCols(camData->m_MetaData.ImagingColumns) {}

CcdAcqParams::~CcdAcqParams() = default;

void CcdAcqParams::SetRoiStartRow(uint16_t row) {
    // A start equal to TotalRows passes; only a start beyond the total is refused, and the size is
    // not weighed against the start here.
    if (row > m_CamData->m_MetaData.TotalRows) {
        krvHelper::throwRuntimeException(m_fileName, "Invalid start roi row " + str(row), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    m_RoiStartRow = row;
}

void CcdAcqParams::SetRoiStartCol(uint16_t col) {
    if (col > m_CamData->m_MetaData.TotalColumns) {
        krvHelper::throwRuntimeException(m_fileName, "Invalid start roi column " + str(col), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    m_RoiStartCol = col;
}

void CcdAcqParams::SetRoiNumRows(uint16_t rows) {
    if (rows == 0 || rows > m_CamData->m_MetaData.TotalRows) {
        krvHelper::throwRuntimeException(m_fileName, "Invalid number of roi rows " + str(rows), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    m_RoiNumRows = rows;
}

void CcdAcqParams::SetRoiNumCols(uint16_t cols) {
    if (cols == 0 || cols > m_CamData->m_MetaData.TotalColumns) {
        krvHelper::throwRuntimeException(m_fileName, "Invalid number of roi columns " + str(cols), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    m_RoiNumCols = cols;
}

// The refusals run in this order, so bin 0 is reported before the video or quad refusals.
void CcdAcqParams::CheckNewBinning(uint16_t bin, uint16_t max, const std::string& what) {
    if (bin == 0) {
        krvHelper::throwRuntimeException(m_fileName, "Invalid number of " + what + " to bin 0", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    if (bin > max) {
        krvHelper::throwRuntimeException(
            m_fileName, "Invalid number of " + what + " to bin " + str(bin) + " . Maximum value = " + str(max),
            __LINE__, Krv::ErrorType_BadArgument);
    }
    if (m_speed == Krv::AdcSpeed_Video) {
        krvHelper::throwRuntimeException(m_fileName, "Binning not allowed in Video mode", __LINE__,
                                         Krv::ErrorType_WrongState);
    }
    if (GetReadoutType() == 3) {
        krvHelper::throwRuntimeException(m_fileName, "Binning not allowed for quad readout ccds.", __LINE__,
                                         Krv::ErrorType_WrongState);
    }
}

void CcdAcqParams::SetNumCols2Bin(uint16_t bin) {
    // Setting the current value again returns before any check, so it succeeds even in video mode.
    if (bin == m_NumCols2Bin) return;
    // For bin 0 the maximum is not queried, so the zero refusal is reported instead of an error
    // GetMaxBinCols could raise through GetReadoutType.
    CheckNewBinning(bin, bin == 0 ? 0 : GetMaxBinCols(), "columns");
    // The new ROI pattern is loaded between Reset(false) and Reset(true), and the stored binning
    // changes only after the load returns.
    m_CamIo->Reset(false);
    LoadRoiPattern(m_speed, bin);
    m_CamIo->Reset(true);
    m_NumCols2Bin = bin;
}

void CcdAcqParams::SetNumRows2Bin(uint16_t bin) {
    if (bin == m_NumRows2Bin) return;
    CheckNewBinning(bin, bin == 0 ? 0 : GetMaxBinRows(), "rows");
    m_NumRows2Bin = bin;
}

// Four-output sensors, and every speed except Normal and Fast, allow no column binning. Normal and
// Fast allow as many columns as their ROI record has bin pattern entries.
uint16_t CcdAcqParams::GetMaxBinCols() {
    if (GetReadoutType() == 3) return 1;
    switch (m_speed) {
        case Krv::AdcSpeed_Normal:
            return GetMaxNormalBinCols();
        case Krv::AdcSpeed_Fast:
            return GetMaxFastBinCols();
        default:
            return 1;
    }
}

uint16_t CcdAcqParams::GetMaxBinRows() {
    if (GetReadoutType() == 3 || m_speed == Krv::AdcSpeed_Video) return 1;
    return std::min(m_CamData->m_MetaData.ImagingRows, m_PlatformData->MaxRowBinning);
}

uint16_t CcdAcqParams::GetMaxNormalBinCols() const {
    return krvHelper::SizeT2Uint16(m_CamData->m_RoiPatternNormal.BinPatternData.size());
}

uint16_t CcdAcqParams::GetMaxFastBinCols() const {
    return krvHelper::SizeT2Uint16(m_CamData->m_RoiPatternFast.BinPatternData.size());
}

// Maps 1, 2 and 4 converter outputs to readout types 1, 2 and 3; any other count throws.
int CcdAcqParams::GetReadoutType() const {
    switch (m_CamData->m_MetaData.NumAdOutputs) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 4:
            return 3;
        default:
            krvHelper::throwRuntimeException(
                m_fileName, "Invalid num ccd outputs " + str(m_CamData->m_MetaData.NumAdOutputs), __LINE__,
                Krv::ErrorType_BadArgument);
    }
}

CamCfg::KVN_HPATTERN_FILE CcdAcqParams::DefaultGetHPattern(Krv::AdcSpeed speed, HPatternType type) {
    const CKvnCamData& d = *m_CamData;
    const CamCfg::KVN_HPATTERN_FILE* byKind[3] = {nullptr, nullptr, nullptr};
    switch (speed) {
        case Krv::AdcSpeed_Normal:
            byKind[0] = &d.m_ClampPatternNormal, byKind[1] = &d.m_SkipPatternNormal,
            byKind[2] = &d.m_RoiPatternNormal;
            break;
        case Krv::AdcSpeed_Fast:
            byKind[0] = &d.m_ClampPatternFast, byKind[1] = &d.m_SkipPatternFast, byKind[2] = &d.m_RoiPatternFast;
            break;
        case Krv::AdcSpeed_Video:
            byKind[0] = &d.m_ClampPatternVideo, byKind[1] = &d.m_SkipPatternVideo,
            byKind[2] = &d.m_RoiPatternVideo;
            break;
        default:
            krvHelper::throwRuntimeException(m_fileName,
                                             "Invalid adc speed, " + str(speed) + " cannot fetch pattern file",
                                             __LINE__, Krv::ErrorType_BadArgument);
    }
    // Checked after the speed, so a bad speed is reported first; only then is the array indexed,
    // and the record is returned by value.
    if (type < CLAMP || type > ROI) {
        krvHelper::throwRuntimeException(m_fileName,
                                         "Invalid h pattern type " + str(type) + " cannot fetch pattern file",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    return *byKind[type];
}

void CcdAcqParams::LoadAllPatternFiles(Krv::AdcSpeed speed, uint16_t binning) {
    const CKvnCamData& d = *m_CamData;
    // Normal and Fast share one vertical record, while Video has its own. The mask comes from the
    // chosen speed's ROI record and is written to register 8.
    const CamCfg::KVN_VPATTERN_FILE* vertical = nullptr;
    uint16_t mask = 0;
    switch (speed) {
        case Krv::AdcSpeed_Normal:
            vertical = &d.m_VerticalPattern, mask = d.m_RoiPatternNormal.Mask;
            break;
        case Krv::AdcSpeed_Fast:
            vertical = &d.m_VerticalPattern, mask = d.m_RoiPatternFast.Mask;
            break;
        case Krv::AdcSpeed_Video:
            vertical = &d.m_VerticalPatternVideo, mask = d.m_RoiPatternVideo.Mask;
            break;
        default:
            krvHelper::throwRuntimeException(m_fileName, "Invalid adc speed, " + str(speed), __LINE__,
                                             Krv::ErrorType_BadArgument);
    }
    m_CamIo->LoadVerticalPattern(*vertical);
    m_CamIo->WriteReg(RegRoiMask, mask);
    LoadHorizontalPatterns(speed, binning);
}

void CcdAcqParams::LoadHorizontalPatterns(Krv::AdcSpeed speed, uint16_t binning) {
    // Clamp and skip are always loaded with binning 1; only the ROI record gets the requested
    // binning.
    m_CamIo->LoadHorizontalPattern(GetHPattern(speed, CLAMP), ClampLoadBit, RegClampPattern, 1);
    m_CamIo->LoadHorizontalPattern(GetHPattern(speed, SKIP), SkipLoadBit, RegSkipPattern, 1);
    LoadRoiPattern(speed, binning);
}

void CcdAcqParams::LoadRoiPattern(Krv::AdcSpeed speed, uint16_t binning) {
    m_CamIo->LoadHorizontalPattern(GetHPattern(speed, ROI), RoiLoadBit, RegRoiPattern, binning);
}

void CcdAcqParams::SetRoiPattern(uint16_t binning) { LoadRoiPattern(m_speed, binning); }

void CcdAcqParams::SetImagingRegs(uint16_t firmwareRev) {
    // The whole list is built, and every refusal raised, before the single write, so a refused
    // geometry leaves the registers unwritten.
    const uint16_t pixelShift = GetPixelShift();
    RegList list;
    // Firmware up to revision 10 takes six vertical registers, 30 to 35; later revisions take ten,
    // 30 to 39.
    if (firmwareRev <= 10) {
        GetPreVer11Settings(list, pixelShift);
    } else {
        GetPostVer11Settings(list, pixelShift);
    }
    m_CamIo->WriteReg(list);
}

void CcdAcqParams::GetPreVer11Settings(RegList& list, uint16_t pixelShift) {
    list.clear();
    AppendCommonHorizontals(list, pixelShift);
    uint16_t preSkip = 0, preBin = 0, postSkip = 0, postBin = 0;
    CalcVerticalValues(preSkip, preBin, postSkip, postBin);
    // Register order from 30: pre skip, pre bin, image rows, image row binning marked with 0x1000,
    // post skip, post bin. A row binning of 2 is written as 0x1002.
    const uint16_t values[] = {preSkip,
                               preBin,
                               GetCcdImgRows(),
                               static_cast<uint16_t>(GetCcdImgBinRows() | RowBinMark),
                               postSkip,
                               postBin};
    for (uint16_t i = 0; i < 6; ++i) list.emplace_back(static_cast<uint16_t>(RegVertical + i), values[i]);
}

void CcdAcqParams::GetPostVer11Settings(RegList& list, uint16_t pixelShift) {
    list.clear();
    AppendCommonHorizontals(list, pixelShift);
    uint16_t cnt1 = 0, rows1 = 0, preSkip = 0, preBin = 0, cnt2 = 0, rows2 = 0, postSkip = 0, postBin = 0;
    // With single-row offset the section counts stay 0, so registers 30, 31, 36 and 37 are written
    // as zero.
    if (m_CamData->m_MetaData.EnableSingleRowOffset) {
        CalcVerticalValues(preSkip, preBin, postSkip, postBin);
    } else {
        CalcVerticalValues(cnt1, rows1, preSkip, preBin, cnt2, rows2, postSkip, postBin);
    }
    const uint16_t values[] = {cnt1,
                               rows1,
                               preSkip,
                               preBin,
                               GetCcdImgRows(),
                               static_cast<uint16_t>(GetCcdImgBinRows() | RowBinMark),
                               cnt2,
                               rows2,
                               postSkip,
                               postBin};
    for (uint16_t i = 0; i < 10; ++i) list.emplace_back(static_cast<uint16_t>(RegVertical + i), values[i]);
}

void CcdAcqParams::AppendCommonHorizontals(RegList& list, uint16_t pixelShift) {
    // Sensor columns covered: image columns times column binning, computed in 32 bits so the
    // product cannot wrap.
    const uint32_t roiCols32 = uint32_t{GetCcdImgCols()} * GetCcdImgBinCols();
    const uint16_t startCol = m_RoiStartCol;
    const uint16_t total = GetTotalCcdCols();
    const std::string refusal =
        "Invalid calculated number of ccd cols .  Max number of cols is " + str(total) + ".";
    // In 32 bits: a region past the sensor's edge would otherwise wrap the post-ROI skip
    // and pass the 16-bit total check.
    if (uint32_t{m_CamData->m_MetaData.ClampColumns} + startCol + roiCols32 > total) {
        krvHelper::throwRuntimeException(m_fileName, refusal, __LINE__, Krv::ErrorType_BadArgument);
    }
    const auto roiCols = static_cast<uint16_t>(roiCols32);
    const uint16_t postSkip = CalcHPostRoiSkip(startCol, roiCols);
    if (!IsColCalcGood(roiCols, startCol, postSkip)) {
        krvHelper::throwRuntimeException(m_fileName, refusal, __LINE__, Krv::ErrorType_BadArgument);
    }
    list.emplace_back(RegStartCol, startCol);
    // Register 15 takes GetCcdImgCols plus the pixel shift, not the binned product checked above.
    list.emplace_back(RegImgCols, static_cast<uint16_t>(pixelShift + GetCcdImgCols()));
    list.emplace_back(RegPostSkipCols, postSkip);
}

void CcdAcqParams::CalcVerticalValues(uint16_t& preSkip, uint16_t& preBin, uint16_t& postSkip,
                                      uint16_t& postBin) {
    const CamCfg::KVN_CAMERA_METADATA& m = m_CamData->m_MetaData;
    const uint32_t roiRows = uint32_t{GetCcdImgRows()} * GetCcdImgBinRows();
    // In 32 bits, so a region below the sensor's edge cannot wrap the post-ROI skip.
    const uint32_t rows = uint32_t{m.UnderscanRows} + m_RoiStartRow + roiRows;
    // For example, 4 underscan rows, start row 10 and 1000 image rows binned by 2 give 2014. With
    // 2048 total rows this yields a pre skip of 14 and a post skip of 34.
    if (rows > m.TotalRows) {
        krvHelper::throwRuntimeException(m_fileName,
                                         "Invalid calculated number of ccd rows " + str(rows) +
                                             ".  Max number of rows is " + str(m.TotalRows) + ".",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    preSkip = static_cast<uint16_t>(m_RoiStartRow + m.UnderscanRows);
    postSkip = static_cast<uint16_t>(m.TotalRows - rows);
    // Without single-row offset the pre bin is the configured RowOffsetBinning and the post bin is
    // 1.
    preBin = m.RowOffsetBinning;
    postBin = 1;
    // With single-row offset, each skip count moves into its bin slot marked with 0x4000, and the
    // skip slot becomes 1: a pre skip of 14 gives preBin 0x400E.
    if (m.EnableSingleRowOffset) {
        preBin = static_cast<uint16_t>(preSkip | SingleRowOffsetBit);
        postBin = static_cast<uint16_t>(postSkip | SingleRowOffsetBit);
        preSkip = 1;
        postSkip = 1;
    }
}

void CcdAcqParams::CalcVerticalValues(uint16_t& cnt1, uint16_t& rows1, uint16_t& preSkip, uint16_t& preBin,
                                      uint16_t& cnt2, uint16_t& rows2, uint16_t& postSkip, uint16_t& postBin) {
    // Skips of 70 rows or fewer stay whole; only larger ones are split, so both section pairs stay
    // 0 for a region near both edges.
    CalcVerticalValues(preSkip, preBin, postSkip, postBin);
    cnt1 = rows1 = cnt2 = rows2 = 0;
    if (preSkip > MaxSingleSkip) BalanceSections(MaxSingleSkip, PreSectionRows, cnt1, rows1, preSkip, preBin);
    if (postSkip > MaxSingleSkip) {
        BalanceSections(MaxSingleSkip, PostSectionRows, cnt2, rows2, postSkip, postBin);
    }
}

void CcdAcqParams::BalanceSections(uint16_t base, uint16_t sectionRows, uint16_t& count, uint16_t& rows,
                                   uint16_t& value, uint16_t& flag) {
    // The split needs a skip above the base and a non-zero section size; the second condition also
    // rules out a division by zero below.
    if (value <= base || sectionRows == 0) {
        krvHelper::throwRuntimeException(m_fileName,
                                         "Invalid section split of " + str(value) + " over " + str(base) +
                                             " in sections of " + str(sectionRows),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    // A pre skip of 200 gives d = 130: count 2 of 50 rows and value 70 + 30 = 100, covering 2 × 50
    // + 100 = 200. A pre skip of 100 gives d = 30: one section of 30 rows, value 70.
    const uint16_t d = static_cast<uint16_t>(value - base);
    if (d < sectionRows) {
        count = 1;
        rows = d;
        value = base;
    } else {
        // A post skip of 5000 gives d = 4930: count 2 of 2048 rows, value 70 + 834 = 904.
        count = static_cast<uint16_t>(d / sectionRows);
        rows = sectionRows;
        value = static_cast<uint16_t>(base + d % sectionRows);
    }
    // The bin slot becomes 1 whenever a split happens, replacing RowOffsetBinning.
    flag = 1;
}

void CcdAcqParams::SetAdsSimMode(bool on) {
    if (on) {
        m_CamIo->ReadOrWriteReg(RegLoad, SimModeBit);
    } else {
        m_CamIo->ReadAndWriteReg(RegLoad, static_cast<uint16_t>(~SimModeBit));
    }
}

// Swaps the camera data only; the stored region, binning and speed are not re-derived from the new
// metadata.
void CcdAcqParams::UpdateKvnCamData(std::shared_ptr<CKvnCamData>& camData) { m_CamData = camData; }

void CcdAcqParams::CheckSpeedPatterns(Krv::AdcSpeed speed) {
    GetHPattern(speed, CLAMP);
    GetHPattern(speed, SKIP);
    GetHPattern(speed, ROI);
}

void CcdAcqParams::CapColBinning(uint16_t max, const std::string& unit, const std::string& modeName, int line) {
    if (m_NumCols2Bin <= max) return;
    krvHelper::LogWarningMsg(unit,
                             "Reseting imaging columns to " + str(max) + " because current bin value of " +
                                 str(m_NumCols2Bin) + " is not supported in " + modeName + " mode.",
                             line);
    // SetNumCols2Bin rechecks and reloads with the stored speed, so the result depends on whether
    // the caller has already stored the new speed.
    SetNumCols2Bin(max);
}
