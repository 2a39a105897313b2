// Loading one camera's configuration from the matrix and its pattern files, and the
// configuration dump.
#include "KvnCamData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "KrvCfgFixture.h"
#include "zanttest/tempdir.h"

using namespace krvtest;
using CamCfg::KVN_HPATTERN_FILE;
using CamCfg::KVN_VPATTERN_FILE;

namespace {

// Compares field by field, so a failure names the pattern through `what`.
void expectH(const KVN_HPATTERN_FILE& got, const KVN_HPATTERN_FILE& want, const char* what) {
    EXPECT_EQ(got.Mask, want.Mask) << what;
    EXPECT_EQ(got.RefPatternData, want.RefPatternData) << what;
    EXPECT_EQ(got.BinPatternData, want.BinPatternData) << what;
    EXPECT_EQ(got.SigPatternData, want.SigPatternData) << what;
}

void expectV(const KVN_VPATTERN_FILE& got, const KVN_VPATTERN_FILE& want, const char* what) {
    EXPECT_EQ(got.Mask, want.Mask) << what;
    EXPECT_EQ(got.PatternData, want.PatternData) << what;
}

// Returns the std::runtime_error text. If Set succeeds, it records a non-fatal failure and returns
// an empty string, so the caller's checks still run and fail.
std::string setError(CKvnCamData& data, const std::string& dir, uint16_t id) {
    try {
        data.Set(dir, "kvnmatrix.txt", id);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    ADD_FAILURE() << "Set succeeded";
    return {};
}

// Reads the whole file, bytes as stored; a missing file gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets a fresh home holding the full sample configuration, and dir_ is its camera folder
// ending in '/'.
class CamDataSet : public ::testing::Test {
protected:
    void SetUp() override { dir_ = writeSampleConfig(home_.prefix()); }

    // Adds a row for id to the sample matrix: camera 52's row with some cells replaced.
    void addRow(uint16_t id, const std::vector<std::pair<std::size_t, std::string>>& replaced) {
        // The matrix is rebuilt from the seven sample rows plus this one, so each call drops the
        // previous extra row. cells.at throws std::out_of_range for an index past 67.
        std::vector<std::string> rows;
        for (const SampleCamera& camera : sampleCameras()) rows.push_back(joinCells(matrixRowCells(camera)));
        auto cells = matrixRowCells(sampleCamera(52));
        cells[2] = std::to_string(id);
        for (const auto& [cell, value] : replaced) cells.at(cell) = value;
        rows.push_back(joinCells(cells));
        writeCfgFile(home_.prefix(), "kvnmatrix.txt", matrixText(rows));
    }

    zanttest::ScopedHome home_;
    std::string dir_;
};

}  // namespace

// Camera 330 has four outputs. Each of the 15 horizontal members is paired with the file its
// matrix cell names and compared with what that file was generated from.
TEST_F(CamDataSet, LoadsTheRowAndAllSeventeenPatterns) {
    CKvnCamData data;
    data.Set(dir_, "kvnmatrix.txt", 330);
    EXPECT_EQ(data.m_MetaData.CameraId, 330);
    EXPECT_EQ(data.m_MetaData.CameraLine, "Quelm");
    EXPECT_EQ(data.m_MetaData.NumAdOutputs, 4);
    expectV(data.m_VerticalPattern, sampleVPattern("SynVert"), "vertical");
    expectV(data.m_VerticalPatternVideo, sampleVPattern("SynVertVid"), "vertical video");
    const struct {
        const KVN_HPATTERN_FILE* member;
        const char* name;
    } horizontal[] = {
        {&data.m_ClampPatternNormal, "SynClampN"},    {&data.m_SkipPatternNormal, "SynSkipN"},
        {&data.m_RoiPatternNormal, "SynRoiN"},        {&data.m_ClampPatternFast, "SynClampF"},
        {&data.m_SkipPatternFast, "SynSkipF"},        {&data.m_RoiPatternFast, "SynRoiF"},
        {&data.m_ClampPatternVideo, "SynClampVid"},   {&data.m_SkipPatternVideo, "SynSkipVid"},
        {&data.m_RoiPatternVideo, "SynRoiVid"},       {&data.m_ClampPatternNormalDual, "SynClampND"},
        {&data.m_SkipPatternNormalDual, "SynSkipND"}, {&data.m_RoiPatternNormalDual, "SynRoiND"},
        {&data.m_ClampPatternFastDual, "SynClampFD"}, {&data.m_SkipPatternFastDual, "SynSkipFD"},
        {&data.m_RoiPatternFastDual, "SynRoiFD"},
    };
    for (const auto& h : horizontal) expectH(*h.member, sampleHPattern(h.name), h.name);
}

// After the replace, the trailing separator is a backslash, and pop_back removes it. Set is
// therefore expected to accept backslashes and a folder with no final separator.
TEST_F(CamDataSet, FolderWithBackslashesAndNoFinalSeparator) {
    std::string dir = dir_;
    std::replace(dir.begin(), dir.end(), '/', '\\');
    dir.pop_back();
    CKvnCamData data;
    data.Set(dir, "kvnmatrix.txt", 52);
    EXPECT_EQ(data.m_MetaData.CameraModel, "Oska 1600");
    expectH(data.m_RoiPatternFastDual, sampleHPattern("SynRoiFD"), "last record");
}

// The pattern files are gone, yet the only error is the missing id, so the id lookup must come
// first. Exactly one error line is logged, equal to the thrown text, and the id stays 60000, the
// same value a fresh object dumps.
TEST_F(CamDataSet, MissingIdFailsBeforeAnyPatternFile) {
    for (const std::string& name : samplePatternNames()) std::remove((dir_ + name + ".txt").c_str());
    ScopedLogCapture capture;
    CKvnCamData data;
    const std::string text = setError(data, dir_, 9);
    EXPECT_EQ(text, "libkorvel:KvnCamData(235):Error did not find camera id 9 in configuration file " + dir_ +
                        "kvnmatrix.txt exception thrown for camera id = 9:3");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].type, "error");
    EXPECT_EQ(capture.lines()[0].message, text);
    EXPECT_EQ(data.m_MetaData.CameraId, 60000);
}

// Each case gets its own id, from 90 up. Blanking cells 62 to 67 gives an empty name, so the path
// is the folder plus ".txt". Cell 51 is a vertical slot given a horizontal file, cell 53 is the
// reverse, and cell 57 names the matrix itself.
TEST_F(CamDataSet, FailuresNameTheFileAndKeepTheReadersText) {
    const struct {
        std::vector<std::pair<std::size_t, std::string>> cells;
        std::string caught;  // the reader's text; "@" is the folder
    } cases[] = {
        {{{62, ""}, {63, ""}, {64, ""}, {65, ""}, {66, ""}, {67, ""}}, "Failed to open file @.txt"},
        {{{51, "SynClampN"}}, " error file @SynClampN.txt is not a vertical file."},
        {{{53, "SynVert"}}, " error file @SynVert.txt is not a horizontal file."},
        {{{54, "None"}}, "Failed to open file @None.txt"},
        {{{57, "kvnmatrix"}}, " error file @kvnmatrix.txt is not a pattern file."},
    };
    uint16_t id = 90;
    for (const auto& c : cases) {
        addRow(id, c.cells);
        CKvnCamData data;
        std::string caught = c.caught;
        // dir_ ends in '/', so "@SynClampN.txt" becomes a full path.
        caught.replace(caught.find('@'), 1, dir_);
        const std::string text = setError(data, dir_, id);
        // This is a prefix test: the text must start with everything built here.
        EXPECT_EQ(text.rfind("libkorvel:KvnCamData(235):" + caught +
                                 " exception thrown for camera id = " + std::to_string(id) + ":3",
                             0),
                  0u)
            << text;
        ++id;
    }
}

// The row has 67 cells instead of 68, and the error names the matrix file, not a pattern.
TEST_F(CamDataSet, ShortMatrixRowNamesTheMatrix) {
    auto cells = matrixRowCells(sampleCamera(52));
    cells.pop_back();
    writeCfgFile(home_.prefix(), "kvnmatrix.txt", matrixText({joinCells(cells)}));
    CKvnCamData data;
    const std::string text = setError(data, dir_, 52);
    EXPECT_EQ(text.rfind("libkorvel:KvnCamData(235):", 0), 0u) << text;
    EXPECT_NE(text.find(" : error in file " + dir_ + "kvnmatrix.txt exception thrown for camera id = 52:3"),
              std::string::npos)
        << text;
}

TEST_F(CamDataSet, FailureAtStepFiveKeepsEarlierNewAndLaterOldRecords) {
    // Row 99 names other files for steps 1 to 4 and 6, and a missing one for step 5.
    addRow(99, {{51, "SynVertVid"},
                {52, "SynSkipF"},
                {53, "SynClampF"},
                {54, "SynRoiF"},
                {55, "SynSkipN"},
                {56, "Missing"}});
    CKvnCamData data;
    data.Set(dir_, "kvnmatrix.txt", 52);
    const std::string text = setError(data, dir_, 99);
    EXPECT_NE(text.find("Failed to open file " + dir_ + "Missing.txt exception thrown for camera id = 99"),
              std::string::npos)
        << text;

    // The metadata already holds row 99's values, including the file name that failed.
    EXPECT_EQ(data.m_MetaData.CameraId, 99);
    EXPECT_EQ(data.m_MetaData.ClampPatternFast, "Missing");
    expectV(data.m_VerticalPattern, sampleVPattern("SynVertVid"), "step 1 new");
    // Records load in clamp, skip, roi order, unlike the cells' skip, clamp order: step 2 takes
    // cell 53 (SynClampF), and step 3 takes cell 52 (SynSkipF).
    expectH(data.m_ClampPatternNormal, sampleHPattern("SynClampF"), "step 2 new");
    expectH(data.m_SkipPatternNormal, sampleHPattern("SynSkipF"), "step 3 new");
    expectH(data.m_RoiPatternNormal, sampleHPattern("SynRoiF"), "step 4 new");
    expectH(data.m_ClampPatternFast, sampleHPattern("SynClampF"), "step 5 old");
    // Row 99's cell 55 names SynSkipN, so finding SynSkipF here shows that step 6 never ran.
    expectH(data.m_SkipPatternFast, sampleHPattern("SynSkipF"), "step 6 old");
    expectV(data.m_VerticalPatternVideo, sampleVPattern("SynVertVid"), "step 8 old");
    expectH(data.m_RoiPatternFastDual, sampleHPattern("SynRoiFD"), "step 17 old");
}

// A fresh object dumps empty names and zeros, with 39-dash rules around each title. Empty lists
// print nothing after their label, and with no bins there is no "Bin " line.
TEST(CamDataDump, FreshConfigurationDump) {
    zanttest::TempDir tmp;
    const std::string path = tmp.file("dump.txt");
    CKvnCamData data;
    data.Write2File(path);
    const std::string one = readAll(path);
    const std::string rule(39, '-');

    EXPECT_EQ(one.rfind(rule + "\ncfg data\n" + rule + "\nSensor: \nCameraId: 60000\nCameraLine: \n", 0), 0u);
    EXPECT_NE(one.find("\nNumAdOutputs: 0\n"), std::string::npos);
    EXPECT_NE(one.find("\nInterlineCCD: 0\n"), std::string::npos);
    EXPECT_NE(one.find("\nPrimaryADType: 0\n"), std::string::npos);
    EXPECT_NE(one.find("\nSkipPatternFastDual: \nClampPatternFastDual: \nRoiPatternFastDual: \n" + rule +
                       "\nVertical\n" + rule + "\nMask: 0\nPattern: \n" + rule + "\nClamp Normal\n" + rule +
                       "\nMask: 0\nRef: \nSig: \n\n" + rule + "\nSkip Normal\n"),
              std::string::npos);
    EXPECT_EQ(one.find("Bin "), std::string::npos);
    // The dump continues past the last title, so it does not end at "Roi Fast Dual".
    EXPECT_TRUE(one.size() > 13 && one.compare(one.size() - 13, 13, "Roi Fast Dual") != 0);
    const char* titles[] = {"Vertical Video", "Clamp Video", "Roi Video", "Skip Normal Dual",
                            "Roi Fast Dual"};
    for (const char* title : titles) EXPECT_NE(one.find("\n" + std::string(title) + "\n"), std::string::npos);

    data.Write2File(path);
    EXPECT_EQ(readAll(path), one + one);  // appended, two complete dumps
}

TEST(CamDataDump, MetaLinesInMatrixOrder) {
    zanttest::TempDir tmp;
    const std::string path = tmp.file("meta.txt");
    zanttest::ScopedHome home;
    CKvnCamData data;
    data.Set(writeSampleConfig(home.prefix()), "kvnmatrix.txt", 52);
    data.WriteMeta(path);
    const std::string text = readAll(path);
    // Camera 52's metadata takes 67 newline-terminated lines. Skip comes before Clamp, as in the
    // matrix cells.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 67);
    for (const char* line :
         {"Sensor: SYN-1600\n", "CameraId: 52\n", "SupportsSerialA: 1\n", "PixelSizeX: 9\n",
          "ReportedGainSixteenBit: 1.5\n", "MinSuggestedExpTime: 0.03\n", "TempSetPoint: -20\n",
          "AlternativeADType: 2\n", "SkipPatternNormal: SynSkipN\nClampPatternNormal: SynClampN\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST(CamDataDump, PatternRecords) {
    zanttest::TempDir tmp;
    CKvnCamData data;
    KVN_HPATTERN_FILE h;
    h.Mask = 5;
    h.RefPatternData = {1, 2};
    h.BinPatternData = {{3}, {4, 5}, {}};
    KVN_VPATTERN_FILE v;
    v.Mask = 7;
    v.PatternData = {65535, 0};

    data.WriteHPattern(tmp.file("h.txt"), h);
    // Each number is followed by a space, and Sig comes before the bins. Bins count from 0 here,
    // unlike the file's BIN 1. An empty bin still gets its line, and a blank line closes the
    // record.
    EXPECT_EQ(readAll(tmp.file("h.txt")), "Mask: 5\nRef: 1 2 \nSig: \nBin 0: 3 \nBin 1: 4 5 \nBin 2: \n\n");
    data.WriteVPattern(tmp.file("v.txt"), v);
    // 65535 prints as an unsigned value.
    EXPECT_EQ(readAll(tmp.file("v.txt")), "Mask: 7\nPattern: 65535 0 \n");

    // A file that cannot be opened: nothing written, nothing thrown.
    EXPECT_NO_THROW(data.Write2File(tmp.path()));
    // Here the folder does not exist, whereas tmp.path() above is a folder itself.
    EXPECT_NO_THROW(data.WriteHPattern(tmp.path() + "/no/such/folder/h.txt", h));
}
