// A small synthetic Korvel configuration for tests: a "kvnmatrix.txt" and the seventeen
// pattern files its rows name. All of it is invented; no real camera is described.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "CamCfgMatrix.h"

namespace krvtest {

struct SampleCamera {
    uint16_t id;
    std::string line;
    std::string model;
    std::string sensor;
    uint16_t imagingColumns;
    uint16_t imagingRows;
    uint16_t numAdOutputs;
    int primaryAd;
    int alternativeAd;
    bool color;
    bool dualSwitching;
};

// Ids 52 (Oska), 127 (Oska, what a missing raw id masks to), 412 (Tevra), and one camera
// each of the OskaF, Tarvik, Quelm and Dovik lines.
const std::vector<SampleCamera>& sampleCameras();
const SampleCamera& sampleCamera(uint16_t id);

// The seventeen pattern names in the matrix's cell order (cells 51 to 67).
const std::vector<std::string>& samplePatternNames();

// The 68 cells of a camera's matrix row ("StartCcd" first).
std::vector<std::string> matrixRowCells(const SampleCamera& camera);
std::string joinCells(const std::vector<std::string>& cells);  // TAB-separated, no line end
// A whole matrix file: title line, heading line, then the given lines, each ending CR LF.
std::string matrixText(const std::vector<std::string>& rowLines);

// One word line of a pattern file: 20 cells, the word in cells 3 to 18, no line end.
std::string wordLine(const std::string& cell1, const std::string& cell2, uint16_t word,
                     const std::string& note = "");
// A section of `words` led by `keyword` in cell 1, "END" in cell 2 of its last line.
std::string sectionText(const std::string& keyword, const std::vector<uint16_t>& words);
std::string horizontalFileText(const CamCfg::KVN_HPATTERN_FILE& pattern);
std::string verticalFileText(const CamCfg::KVN_VPATTERN_FILE& pattern);

// What the sample files hold, by pattern name.
bool sampleIsVertical(const std::string& name);
CamCfg::KVN_HPATTERN_FILE sampleHPattern(const std::string& name);
CamCfg::KVN_VPATTERN_FILE sampleVPattern(const std::string& name);

// prefix + "/Contents/Resources/Korvel/camera/"
std::string camCfgDir(const std::string& prefix);
// Writes the matrix and the seventeen pattern files under the prefix; returns the folder.
std::string writeSampleConfig(const std::string& prefix);
// Writes one file into the camera folder under the prefix; returns its path.
std::string writeCfgFile(const std::string& prefix, const std::string& name, const std::string& content);

}  // namespace krvtest
