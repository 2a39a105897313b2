// A small synthetic Korvel configuration for tests. The rows, geometries and pattern words
// are invented for testing; a real camera needs its maker's matrix and pattern files.
#include "KrvCfgFixture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace krvtest {

namespace {
// Each line of the matrix and the pattern files ends CR LF, and writeCfgFile writes in binary, so
// these bytes reach the file unchanged.
const char* const kCrLf = "\r\n";

// Produces 16 cells, most significant bit first, with a TAB between cells and none after the last.
// For example, 0x8001 gives a 1, fourteen 0s and a 1.
std::string bits(uint16_t word) {
    std::string cells;
    for (int bit = 15; bit >= 0; --bit) {
        cells += ((word >> bit) & 1u) ? "1" : "0";
        if (bit > 0) cells += '\t';
    }
    return cells;
}

// Returns the name's position in samplePatternNames, and that position seeds every sample word:
// "SynVert" is 0 and "SynRoiFD" is 16. An unknown name throws std::invalid_argument.
std::size_t patternIndex(const std::string& name) {
    const auto& names = samplePatternNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    throw std::invalid_argument("no sample pattern " + name);
}
}  // namespace

// This is a function-local static built on the first call, so the returned reference stays valid.
// The braces fill SampleCamera by position, so a field added to the struct shifts every value
// after it.
const std::vector<SampleCamera>& sampleCameras() {
    // id, line, model, sensor, columns, rows, outputs, converters, colour, dual switching
    static const std::vector<SampleCamera> cameras = {
        {52, "Oska", "Oska 1600", "SYN-1600", 1600, 1200, 1, 1, 2, false, false},
        {127, "Oska", "Oska Generic", "SYN-0800", 800, 600, 1, 1, 0, false, false},
        {412, "Tevra", "Tevra 9000", "SYN-9000", 3000, 3000, 2, 3, 0, true, true},
        {300, "OskaF", "OskaF 2000", "SYN-2000", 2048, 2048, 1, 3, 0, false, false},
        {270, "Tarvik", "Tarvik 4020", "SYN-4020", 2048, 2048, 2, 3, 0, false, true},
        {330, "Quelm", "Quelm 8300", "SYN-8300", 3326, 2504, 4, 3, 0, true, false},
        {360, "Dovik", "Dovik 1100", "SYN-1100", 4008, 2672, 2, 3, 0, false, true},
    };
    return cameras;
}

const SampleCamera& sampleCamera(uint16_t id) {
    for (const SampleCamera& camera : sampleCameras()) {
        if (camera.id == id) return camera;
    }
    throw std::invalid_argument("no sample camera " + std::to_string(id));
}

// This order matters twice: matrixRowCells appends it as cells 51 to 67, and patternIndex turns it
// into each file's words. Only the two names starting with "SynVert" are vertical.
const std::vector<std::string>& samplePatternNames() {
    static const std::vector<std::string> names = {
        "SynVert",    "SynSkipN",   "SynClampN",  "SynRoiN",     "SynSkipF",  "SynClampF",
        "SynRoiF",    "SynVertVid", "SynSkipVid", "SynClampVid", "SynRoiVid", "SynSkipND",
        "SynClampND", "SynRoiND",   "SynSkipFD",  "SynClampFD",  "SynRoiFD",
    };
    return names;
}

// The 51 fixed cells plus the 17 names make 68 cells, and cell 2 holds the id. The totals are
// derived from the imaging size: 1600 columns give 1618 in cell 9, and 1200 rows give 1210 in cell
// 15. Cell 6 is TRUE only for the line exactly "Oska", so OskaF rows get FALSE.
std::vector<std::string> matrixRowCells(const SampleCamera& c) {
    const auto s = [](int v) { return std::to_string(v); };
    const auto flag = [](bool v) { return std::string(v ? "TRUE" : "FALSE"); };
    const int clamp = 8, preSkip = 4, postSkip = 4, overscanCols = 2, underscanRows = 6, overscanRows = 4;
    std::vector<std::string> cells = {
        "StartCcd",
        c.sensor,
        s(c.id),
        c.line,
        c.model,
        flag(false),
        flag(c.line == "Oska"),
        flag(false),
        flag(true),  // cells 5 to 8
        s(c.imagingColumns + clamp + preSkip + postSkip + overscanCols),
        s(c.imagingColumns),
        s(clamp),
        s(preSkip),
        s(postSkip),
        s(overscanCols),  // cells 9 to 14
        s(c.imagingRows + underscanRows + overscanRows),
        s(c.imagingRows),
        s(underscanRows),
        s(overscanRows),
        "4",  // cells 15 to 19
        flag(false),
        "1",
        flag(false),
        "20",
        "9",
        "9",
        flag(c.color),  // cells 20 to 26
        "1.5",
        "0.03",
        flag(true),
        flag(true),
        "-20",
        "100",
        "200",
        "2",  // cells 27 to 34
        s(c.primaryAd),
        s(c.alternativeAd),
        "3",
        "2",
        "0",
        "1",  // cells 35 to 40
        "100",
        "200",
        "100",
        "200",
        "5",
        flag(false),
        "1",
        "0",  // cells 41 to 48
        s(c.numAdOutputs),
        flag(c.dualSwitching),  // cells 49, 50
    };
    for (const std::string& name : samplePatternNames()) cells.push_back(name);  // cells 51 to 67
    return cells;
}

// A TAB goes before every cell but the first. An empty cell therefore keeps its place between two
// TABs, and no cells give an empty string.
std::string joinCells(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "\t" : "") + cells[i];
    return line;
}

// Every line ends CR LF, the last one included. With no rows, only the two header lines remain.
std::string matrixText(const std::vector<std::string>& rowLines) {
    std::string text = "Korvel Configuration Matrix\tsynthetic test data: invented rows, no real camera";
    text += kCrLf;
    text += "Marker\tSensor\tCameraId\tCameraLine\tCameraModel\t(further settings follow)";
    text += kCrLf;
    for (const std::string& line : rowLines) text += line + kCrLf;
    return text;
}

// The leading TAB leaves cell 0 empty. With an empty note, the line still ends in a TAB.
std::string wordLine(const std::string& cell1, const std::string& cell2, uint16_t word,
                     const std::string& note) {
    return "\t" + cell1 + "\t" + cell2 + "\t" + bits(word) + "\t" + note;
}

// Three words give the marks (keyword, ""), ("", "") and ("", "END"). A single word carries both
// marks on one line, and no words give an empty string.
std::string sectionText(const std::string& keyword, const std::vector<uint16_t>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool last = i + 1 == words.size();
        text += wordLine(i == 0 ? keyword : "", last ? "END" : "", words[i]) + kCrLf;
    }
    return text;
}

namespace {
std::string patternHeader(const char* title, uint16_t mask) {
    std::string text = std::string(title) + "\tsynthetic test data\r\n";
    text += "Step\tKeyword\tClose\tb15 to b0 follow\r\n";
    text += wordLine("Mask", "", mask) + kCrLf;
    return text;
}
}  // namespace

// Sections are written as REFERENCE, then BIN 1 to BIN n, then SIGNAL. Bins count from 1 here
// although BinPatternData is indexed from 0, and an empty bin leaves no lines, not even its
// keyword.
std::string horizontalFileText(const CamCfg::KVN_HPATTERN_FILE& p) {
    std::string text = patternHeader("Horizontal Pattern Set", p.Mask);
    if (!p.RefPatternData.empty()) text += sectionText("REFERENCE", p.RefPatternData);
    for (std::size_t b = 0; b < p.BinPatternData.size(); ++b) {
        text += sectionText("BIN " + std::to_string(b + 1), p.BinPatternData[b]);
    }
    if (!p.SigPatternData.empty()) text += sectionText("SIGNAL", p.SigPatternData);
    return text;
}

std::string verticalFileText(const CamCfg::KVN_VPATTERN_FILE& p) {
    std::string text = patternHeader("Vertical Pattern Set", p.Mask);
    if (!p.PatternData.empty()) text += sectionText("Start", p.PatternData);
    return text;
}

// This is a prefix test: rfind at position 0 matches SynVert and SynVertVid and no other sample
// name.
bool sampleIsVertical(const std::string& name) {
    return name.rfind("SynVert", 0) == 0;
}

// Each word adds the index, so every file differs. For "SynSkipN" (index 1): Mask 0x00F1, Ref
// 0x1001, 0x1101, 0x1201, bins {0x2001, 0x2011}, {0x2101, 0x2111}, {0x2201, 0x2211}, and Sig
// 0x8001, 0x3101.
CamCfg::KVN_HPATTERN_FILE sampleHPattern(const std::string& name) {
    const auto i = static_cast<uint16_t>(patternIndex(name));
    CamCfg::KVN_HPATTERN_FILE p;
    p.Mask = static_cast<uint16_t>(0x00F0 + i);
    p.RefPatternData = {static_cast<uint16_t>(0x1000 + i), static_cast<uint16_t>(0x1100 + i),
                        static_cast<uint16_t>(0x1200 + i)};
    const int binCount = 2 + i % 3;  // two to four binning sections
    for (int b = 0; b < binCount; ++b) {
        p.BinPatternData.push_back(
            {static_cast<uint16_t>(0x2000 + b * 0x100 + i), static_cast<uint16_t>(0x2010 + b * 0x100 + i)});
    }
    p.SigPatternData = {static_cast<uint16_t>(0x8000 + i), static_cast<uint16_t>(0x3100 + i)};
    return p;
}

// For "SynVertVid" (index 7): Mask 0x0F07 and words 0x4007, 0x4107, 0x4207, 0x4307.
CamCfg::KVN_VPATTERN_FILE sampleVPattern(const std::string& name) {
    const auto i = static_cast<uint16_t>(patternIndex(name));
    CamCfg::KVN_VPATTERN_FILE p;
    p.Mask = static_cast<uint16_t>(0x0F00 + i);
    for (uint16_t k = 0; k < 4; ++k) p.PatternData.push_back(static_cast<uint16_t>(0x4000 + k * 0x100 + i));
    return p;
}

std::string camCfgDir(const std::string& prefix) {
    return prefix + "/Contents/Resources/Korvel/camera/";
}

// trunc lets tests rewrite the matrix in place. Open and write failures both surface in the stream
// check after the write, as std::runtime_error.
std::string writeCfgFile(const std::string& prefix, const std::string& name, const std::string& content) {
    const std::string dir = camCfgDir(prefix);
    std::filesystem::create_directories(dir);
    const std::string path = dir + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

// Writes one matrix row per sample camera, then one file per pattern name, in the form that
// sampleIsVertical chooses.
std::string writeSampleConfig(const std::string& prefix) {
    std::vector<std::string> rows;
    for (const SampleCamera& camera : sampleCameras()) rows.push_back(joinCells(matrixRowCells(camera)));
    writeCfgFile(prefix, "kvnmatrix.txt", matrixText(rows));
    for (const std::string& name : samplePatternNames()) {
        writeCfgFile(prefix, name + ".txt",
                     sampleIsVertical(name) ? verticalFileText(sampleVPattern(name))
                                            : horizontalFileText(sampleHPattern(name)));
    }
    return camCfgDir(prefix);
}

}  // namespace krvtest
