// Readers of the configuration matrix ("kvnmatrix.txt") and of the readout pattern files,
// both spreadsheets saved as tab-separated text with CR LF line ends.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CamCfgMatrix.h"

class parseCfgTabDelim {
public:
    // Matrix
    static bool IsCfgFile(const std::string& path);
    // Appends one record per camera row, in file order; a short row throws std::out_of_range.
    static void FetchMetaData(const std::string& path,
                              std::vector<std::shared_ptr<CamCfg::KVN_CAMERA_METADATA>>& rows);
    // The first row whose CameraId is cameraId.
    static CamCfg::KVN_CAMERA_METADATA FetchMetaData(const std::string& path, uint16_t cameraId);

    // Pattern files
    static bool IsPatternFile(const std::string& path);
    static bool IsVerticalFile(const std::string& path);
    static CamCfg::KVN_VPATTERN_FILE FetchVerticalPattern(const std::string& path);
    static CamCfg::KVN_HPATTERN_FILE FetchHorizontalPattern(const std::string& path);

    // The whole file as bytes; "Failed to open file " + path when it cannot be opened.
    static std::string ReadFile(const std::string& path);

    // The kinds of pattern-file section, each opened by a TAB and its keyword and closed by
    // the first line, after it, that holds "END".
    enum class Section { Bin, Reference, Signal, Start };
    // Every section of one kind in text order. Constant stack, time linear in the text.
    static std::vector<std::string> FindSections(const std::string& text, Section kind);
    static uint16_t FetchMask(const std::string& text);
    static std::vector<uint16_t> FetchEntries(const std::string& section);
    // A 20-cell line's word from cells 3 to 18; a bad bit throws std::invalid_argument.
    static uint16_t Line2Word(const std::string& line);
};
