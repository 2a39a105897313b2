// The configuration records and the matrix reader: clearing, copying, converter kinds, and
// how matrix cells become fields.
#include "CamCfgMatrix.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "KrvCfgFixture.h"
#include "KvnCamData.h"
#include "parseCfgTabDelim.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

// A loaded sample configuration (Tevra, id 412) under a temporary prefix.
CKvnCamData loadedSample() {
    // The temporary home is removed when this returns. That is only valid because Set has already
    // copied the matrix row and pattern files into the returned data.
    zanttest::ScopedHome home;
    const std::string dir = writeSampleConfig(home.prefix());
    CKvnCamData data;
    data.Set(dir, "kvnmatrix.txt", 412);
    return data;
}

void expectEmptyPatterns(const CKvnCamData& d) {
    EXPECT_TRUE(d.m_VerticalPattern.PatternData.empty());
    EXPECT_EQ(d.m_VerticalPattern.Mask, 0);
    EXPECT_TRUE(d.m_VerticalPatternVideo.PatternData.empty());
    for (const auto* h : {&d.m_ClampPatternNormal, &d.m_SkipPatternNormal, &d.m_RoiPatternNormal,
                          &d.m_ClampPatternFast, &d.m_SkipPatternFast, &d.m_RoiPatternFast,
                          &d.m_ClampPatternVideo, &d.m_SkipPatternVideo, &d.m_RoiPatternVideo,
                          &d.m_ClampPatternNormalDual, &d.m_SkipPatternNormalDual, &d.m_RoiPatternNormalDual,
                          &d.m_ClampPatternFastDual, &d.m_SkipPatternFastDual, &d.m_RoiPatternFastDual}) {
        EXPECT_EQ(h->Mask, 0);
        EXPECT_TRUE(h->RefPatternData.empty());
        EXPECT_TRUE(h->BinPatternData.empty());
        EXPECT_TRUE(h->SigPatternData.empty());
    }
}

std::vector<std::string> patternNames(const CamCfg::KVN_CAMERA_METADATA& m) {
    return {m.VerticalPattern,        m.SkipPatternNormal,    m.ClampPatternNormal,  m.RoiPatternNormal,
            m.SkipPatternFast,        m.ClampPatternFast,     m.RoiPatternFast,      m.VerticalPatternVideo,
            m.SkipPatternVideo,       m.ClampPatternVideo,    m.RoiPatternVideo,     m.SkipPatternNormalDual,
            m.ClampPatternNormalDual, m.RoiPatternNormalDual, m.SkipPatternFastDual, m.ClampPatternFastDual,
            m.RoiPatternFastDual};
}

bool samePatterns(const CamCfg::KVN_HPATTERN_FILE& a, const CamCfg::KVN_HPATTERN_FILE& b) {
    return a.Mask == b.Mask && a.RefPatternData == b.RefPatternData && a.BinPatternData == b.BinPatternData &&
           a.SigPatternData == b.SigPatternData;
}

}  // namespace

TEST(CamCfgRecord, NewConfigurationIsCleared) {
    CKvnCamData data;
    // A CameraId of 60000 is what a cleared record holds; Clear, tested below, returns to the same
    // value.
    EXPECT_EQ(data.m_MetaData.CameraId, 60000);
    EXPECT_EQ(data.m_MetaData.NumAdOutputs, 0);
    EXPECT_EQ(data.m_MetaData.PrimaryADType, CamCfg::KvnAdType_None);
    EXPECT_EQ(data.m_MetaData.AlternativeADType, CamCfg::KvnAdType_None);
    EXPECT_FALSE(data.m_MetaData.CoolingSupported);
    EXPECT_EQ(data.m_MetaData.TempSetPoint, 0.0);
    for (const std::string& name : patternNames(data.m_MetaData)) EXPECT_EQ(name, "");
    expectEmptyPatterns(data);
}

TEST(CamCfgRecord, ConverterKindConversions) {
    EXPECT_EQ(CamCfg::ConvertInt2KvnAdType(0), CamCfg::KvnAdType_None);
    EXPECT_EQ(CamCfg::ConvertInt2KvnAdType(2), CamCfg::KvnAdType_Oska_Twelve);
    EXPECT_EQ(CamCfg::ConvertInt2KvnAdType(3), CamCfg::KvnAdType_Tarvik_Sixteen);

    ScopedLogCapture capture;
    // Both 4 and -1, just above and below the named kinds, must throw with this exact text.
    for (int bad : {4, -1}) {
        try {
            (void)CamCfg::ConvertInt2KvnAdType(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "CamCfgMatrix(127):Undefine KvnAdType: " + std::to_string(bad));
        }
    }
    // The throws must add no log lines, as ScopedLogCapture shows.
    EXPECT_TRUE(capture.lines().empty());  // built without the logger

    EXPECT_EQ(CamCfg::KvnAdType2Str(CamCfg::KvnAdType_None), "CamCfg::KvnAdType_None");
    // An enum value outside the named kinds is printed as none rather than rejected.
    EXPECT_EQ(CamCfg::KvnAdType2Str(static_cast<CamCfg::KvnAdType>(9)), "CamCfg::KvnAdType_None");
    EXPECT_EQ(CamCfg::KvnAdType2Str(CamCfg::KvnAdType_Oska_Sixteen), "CamCfg::KvnAdType_Oska_Sixteen");
    EXPECT_EQ(CamCfg::KvnAdType2Str(CamCfg::KvnAdType_Tarvik_Sixteen), "CamCfg::KvnAdType_Tarvik_Sixteen");
}

TEST(CamCfgRecord, CopyAssignAndClear) {
    const CKvnCamData loaded = loadedSample();
    ASSERT_EQ(loaded.m_MetaData.CameraId, 412);
    // At least two binning lists are required, so the comparisons below cover more than one list.
    ASSERT_GE(loaded.m_RoiPatternFastDual.BinPatternData.size(), 2u);

    CKvnCamData copy(loaded);
    CKvnCamData assigned;
    assigned = loaded;
    for (const CKvnCamData* d : {&copy, &assigned}) {
        EXPECT_EQ(d->m_MetaData.CameraModel, "Tevra 9000");
        EXPECT_EQ(d->m_VerticalPatternVideo.PatternData, loaded.m_VerticalPatternVideo.PatternData);
        EXPECT_TRUE(samePatterns(d->m_ClampPatternNormal, loaded.m_ClampPatternNormal));
        EXPECT_TRUE(samePatterns(d->m_RoiPatternFastDual, loaded.m_RoiPatternFastDual));
        EXPECT_TRUE(samePatterns(d->m_SkipPatternVideo, loaded.m_SkipPatternVideo));
    }

    CKvnCamData& self = assigned;
    // Self-assignment through a reference must leave the data intact.
    assigned = self;
    EXPECT_TRUE(samePatterns(assigned.m_RoiPatternFastDual, loaded.m_RoiPatternFastDual));
    EXPECT_EQ(assigned.m_MetaData.Sensor, "SYN-9000");

    assigned.Clear();
    EXPECT_EQ(assigned.m_MetaData.CameraId, 60000);
    for (const std::string& name : patternNames(assigned.m_MetaData)) EXPECT_EQ(name, "");
    expectEmptyPatterns(assigned);
    // The copy still matches after assigned was cleared, which holds only if the pattern vectors
    // are not shared.
    EXPECT_TRUE(samePatterns(copy.m_RoiPatternFastDual, loaded.m_RoiPatternFastDual));  // copies are deep
}

class MatrixReader : public ::testing::Test {
protected:
    // A matrix holding the given row lines, in the camera folder.
    std::string writeMatrix(const std::vector<std::string>& rows) {
        return writeCfgFile(home_.prefix(), "kvnmatrix.txt", matrixText(rows));
    }
    // Camera 52's row with one cell replaced.
    static std::string rowWith(uint16_t id, std::size_t cell, const std::string& value) {
        // Cell 2 holds the camera id. rowWith overwrites it first, so a caller replacing cell 2
        // wins, and an index past the row's end throws from at().
        auto cells = matrixRowCells(sampleCamera(52));
        cells[2] = std::to_string(id);
        cells.at(cell) = value;
        return joinCells(cells);
    }

    zanttest::ScopedHome home_;
};

TEST_F(MatrixReader, SampleRowsReadInFileOrder) {
    const std::string path = writeSampleConfig(home_.prefix()) + "kvnmatrix.txt";
    std::vector<std::shared_ptr<CamCfg::KVN_CAMERA_METADATA>> rows;
    parseCfgTabDelim::FetchMetaData(path, rows);
    ASSERT_EQ(rows.size(), sampleCameras().size());
    // Rows come back in the order they appear in the file.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->CameraId, sampleCameras()[i].id);

    const auto oska = parseCfgTabDelim::FetchMetaData(path, 52);
    EXPECT_EQ(oska.Sensor, "SYN-1600");
    EXPECT_EQ(oska.CameraLine, "Oska");
    EXPECT_EQ(oska.TotalColumns, 1618);
    EXPECT_EQ(oska.ImagingRows, 1200);
    EXPECT_TRUE(oska.SupportsSerialA);
    EXPECT_FALSE(oska.InterlineCCD);
    EXPECT_DOUBLE_EQ(oska.ShutterCloseDelay, 20.0);
    EXPECT_DOUBLE_EQ(oska.ReportedGainSixteenBit, 1.5);
    EXPECT_DOUBLE_EQ(oska.TempSetPoint, -20.0);
    EXPECT_EQ(oska.PrimaryADType, CamCfg::KvnAdType_Oska_Sixteen);
    EXPECT_EQ(oska.AlternativeADType, CamCfg::KvnAdType_Oska_Twelve);
    EXPECT_EQ(oska.NumAdOutputs, 1);
    EXPECT_EQ(patternNames(oska), samplePatternNames());  // cells 51 to 67, skip before clamp
    EXPECT_EQ(oska.ClampPatternNormal, "SynClampN");
    EXPECT_EQ(oska.SkipPatternNormal, "SynSkipN");

    // Reading again appends; it does not empty the caller's rows.
    parseCfgTabDelim::FetchMetaData(path, rows);
    // The second read doubles the count, because FetchMetaData never clears rows.
    EXPECT_EQ(rows.size(), 2 * sampleCameras().size());
}

TEST_F(MatrixReader, FlagCellsOnlyExactTRUE) {
    const struct {
        const char* cell;
        bool value;
    } cases[] = {{"True", false}, {"1", false},     {"TRUE", true},
                 {"", false},     {"TRUE ", false}, {"true", false}};
    uint16_t id = 1;
    std::vector<std::string> rows;
    // Cell 29 is CoolingSupported. Ids run 1 to 6 in case order, and the check loop resets id so
    // each case is looked up by its own row.
    for (const auto& c : cases) rows.push_back(rowWith(id++, 29, c.cell));  // CoolingSupported
    const std::string path = writeMatrix(rows);
    id = 1;
    for (const auto& c : cases)
        EXPECT_EQ(parseCfgTabDelim::FetchMetaData(path, id++).CoolingSupported, c.value) << c.cell;
}

TEST_F(MatrixReader, ConverterCellsOutsideOneToThreeAreNone) {
    const struct {
        const char* cell;
        CamCfg::KvnAdType type;
    } cases[] = {
        {"2", CamCfg::KvnAdType_Oska_Twelve},
        {"4", CamCfg::KvnAdType_None},
        {"0", CamCfg::KvnAdType_None},
        {"-1", CamCfg::KvnAdType_None},
        {"x", CamCfg::KvnAdType_None},
        {"", CamCfg::KvnAdType_None},
        {" 3abc", CamCfg::KvnAdType_Tarvik_Sixteen},
        {"99999999999", CamCfg::KvnAdType_None},
    };
    uint16_t id = 1;
    std::vector<std::string> rows;
    for (const auto& c : cases) rows.push_back(rowWith(id++, 35, c.cell));  // PrimaryADType
    const std::string path = writeMatrix(rows);
    id = 1;
    for (const auto& c : cases)
        EXPECT_EQ(parseCfgTabDelim::FetchMetaData(path, id++).PrimaryADType, c.type) << c.cell;
}

TEST_F(MatrixReader, NumberCellsAndTextCells) {
    const std::string path =
        writeMatrix({rowWith(1, 23, "12.7"), rowWith(2, 9, "70000"), rowWith(3, 54, "Roi ")});
    // Cell 23 is read as an unsigned short before being stored as a double, so "12.7" becomes
    // 12.0.
    EXPECT_DOUBLE_EQ(parseCfgTabDelim::FetchMetaData(path, 1).ShutterCloseDelay, 12.0);
    // 70000 does not fit in 16 bits; the read gives 65535.
    EXPECT_EQ(parseCfgTabDelim::FetchMetaData(path, 2).TotalColumns, 65535);
    EXPECT_EQ(parseCfgTabDelim::FetchMetaData(path, 3).RoiPatternNormal, "Roi ");  // no trimming
}

TEST_F(MatrixReader, FirstOfTwoRowsWithOneIdWins) {
    const std::string path = writeMatrix({rowWith(7, 4, "first"), rowWith(7, 4, "second")});
    EXPECT_EQ(parseCfgTabDelim::FetchMetaData(path, 7).CameraModel, "first");
}

TEST_F(MatrixReader, RowLength) {
    auto cells = matrixRowCells(sampleCamera(52));
    // 68 cells: the StartCcd marker plus one cell per field, with RoiPatternFastDual last.
    ASSERT_EQ(cells.size(), 68u);
    auto longer = cells;
    longer[2] = "2";
    // Cells past the last field are ignored, so the longer row still reads in full.
    longer.push_back("ignored");
    const std::string path = writeMatrix({joinCells(cells), joinCells(longer)});
    EXPECT_EQ(parseCfgTabDelim::FetchMetaData(path, 52).RoiPatternFastDual, "SynRoiFD");
    EXPECT_EQ(parseCfgTabDelim::FetchMetaData(path, 2).RoiPatternFastDual, "SynRoiFD");

    auto shorter = cells;
    // Dropping the last cell makes the reader's at() throw std::out_of_range on this row.
    shorter.pop_back();
    const std::string bad = writeMatrix({joinCells(cells), joinCells(shorter)});
    std::vector<std::shared_ptr<CamCfg::KVN_CAMERA_METADATA>> rows;
    EXPECT_THROW(parseCfgTabDelim::FetchMetaData(bad, rows), std::out_of_range);
    EXPECT_EQ(rows.size(), 1u);  // rows before the short one stay
}

TEST_F(MatrixReader, FileLevelFailures) {
    const std::string lfOnly =
        writeCfgFile(home_.prefix(), "lf.txt",
                     "Configuration Matrix\n" + joinCells(matrixRowCells(sampleCamera(52))) + "\n");
    std::vector<std::shared_ptr<CamCfg::KVN_CAMERA_METADATA>> rows;
    parseCfgTabDelim::FetchMetaData(lfOnly, rows);
    EXPECT_TRUE(rows.empty());

    const std::string phraseInCell = writeCfgFile(
        home_.prefix(), "cell.txt", "title\r\n" + rowWith(5, 1, "x Configuration Matrix y") + "\r\n");
    const std::string noPhrase =
        writeCfgFile(home_.prefix(), "none.txt", "title\r\n" + rowWith(5, 1, "x") + "\r\n");
    // A missing file fails in ReadFile, called by IsCfgFile, before any matrix check.
    const std::string missing = home_.prefix() + "/nothing/kvnmatrix.txt";
    EXPECT_EQ(parseCfgTabDelim::FetchMetaData(phraseInCell, 5).Sensor, "x Configuration Matrix y");
    EXPECT_FALSE(parseCfgTabDelim::IsCfgFile(noPhrase));

    const struct {
        std::string path;
        std::string text;
    } failures[] = {
        {lfOnly, "Error did not find camera id 52 in configuration file " + lfOnly},
        {noPhrase, " error file " + noPhrase + " is not a configuration matrix file."},
        {missing, "Failed to open file " + missing},
    };
    for (const auto& f : failures) {
        try {
            (void)parseCfgTabDelim::FetchMetaData(f.path, 52);
            ADD_FAILURE() << f.path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), f.text);
        }
    }
}
