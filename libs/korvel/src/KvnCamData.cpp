// One camera's configuration: loading its matrix row and seventeen pattern files, and the
// text dump for inspection.
#include "KvnCamData.h"

#include <array>
#include <fstream>
#include <stdexcept>

#include "CamCfgFields.h"
#include "KorvelConstants.h"
#include "help.h"
#include "krvHelper.h"
#include "parseCfgTabDelim.h"

using CamCfg::KVN_CAMERA_METADATA;
using CamCfg::KVN_HPATTERN_FILE;
using CamCfg::KVN_VPATTERN_FILE;

namespace {

// Unit name passed to krvHelper::throwRuntimeException when Set fails.
const std::string kUnit = "KvnCamData";

// The seventeen pattern records in declaration order, which is also the loading order:
// exactly one of vertical and horizontal is set.
struct PatternSlot {
    // Banner text that Write2File writes above this record's dump.
    const char* title;
    // Member of the metadata row holding this record's file name stem; Set appends
    // KrvConst::PatternFileEnding to it to build the path.
    std::string KVN_CAMERA_METADATA::*name;
    // Set only for the two vertical records, Vertical and Vertical Video; every loop over the
    // table tests this pointer first and otherwise uses horizontal.
    KVN_VPATTERN_FILE CKvnCamData::*vertical;
    // Null exactly when vertical is set; the loops dereference it without checking, so each new
    // row must fill one of the two.
    KVN_HPATTERN_FILE CKvnCamData::*horizontal;
};

using C = CKvnCamData;
using M = KVN_CAMERA_METADATA;
// Copy assignment, Clear, Set and Write2File all walk this table, so a pattern member added to the
// class but not listed here is never copied by assignment, cleared, loaded or dumped. Two rows are
// vertical and fifteen horizontal.
const std::array<PatternSlot, 17> kPatternSlots = {{
    {"Vertical", &M::VerticalPattern, &C::m_VerticalPattern, nullptr},
    {"Clamp Normal", &M::ClampPatternNormal, nullptr, &C::m_ClampPatternNormal},
    {"Skip Normal", &M::SkipPatternNormal, nullptr, &C::m_SkipPatternNormal},
    {"Roi Normal", &M::RoiPatternNormal, nullptr, &C::m_RoiPatternNormal},
    {"Clamp Fast", &M::ClampPatternFast, nullptr, &C::m_ClampPatternFast},
    {"Skip Fast", &M::SkipPatternFast, nullptr, &C::m_SkipPatternFast},
    {"Roi Fast", &M::RoiPatternFast, nullptr, &C::m_RoiPatternFast},
    {"Vertical Video", &M::VerticalPatternVideo, &C::m_VerticalPatternVideo, nullptr},
    {"Clamp Video", &M::ClampPatternVideo, nullptr, &C::m_ClampPatternVideo},
    {"Skip Video", &M::SkipPatternVideo, nullptr, &C::m_SkipPatternVideo},
    {"Roi Video", &M::RoiPatternVideo, nullptr, &C::m_RoiPatternVideo},
    {"Clamp Normal Dual", &M::ClampPatternNormalDual, nullptr, &C::m_ClampPatternNormalDual},
    {"Skip Normal Dual", &M::SkipPatternNormalDual, nullptr, &C::m_SkipPatternNormalDual},
    {"Roi Normal Dual", &M::RoiPatternNormalDual, nullptr, &C::m_RoiPatternNormalDual},
    {"Clamp Fast Dual", &M::ClampPatternFastDual, nullptr, &C::m_ClampPatternFastDual},
    {"Skip Fast Dual", &M::SkipPatternFastDual, nullptr, &C::m_SkipPatternFastDual},
    {"Roi Fast Dual", &M::RoiPatternFastDual, nullptr, &C::m_RoiPatternFastDual},
}};

// Every dump operation appends; a file that cannot be opened makes it write nothing.
std::ofstream appendTo(const std::string& fileName) {
    // std::ios::app makes every write land at the end, so repeated calls with one file name build
    // a single dump in call order and never truncate what is already there.
    return std::ofstream(fileName, std::ios::app);
}

// Each call opens and closes its own stream, so the banner is flushed before the next section
// opens the file again; the rule is 39 dashes above and below the title.
void writeBanner(const std::string& fileName, const char* title) {
    std::ofstream out = appendTo(fileName);
    if (!out.is_open()) return;
    const std::string rule(39, '-');
    out << rule << '\n' << title << '\n' << rule << '\n';
}

// Every word is followed by a space, so the line ends in a space before the newline; an empty
// vector writes only the label and the newline.
void writeWords(std::ostream& out, const char* label, const std::vector<uint16_t>& words) {
    out << label;
    for (uint16_t word : words) out << word << ' ';
    out << '\n';
}

}  // namespace

// Starts from CamCfg's cleared state for the metadata and all seventeen records, so a
// default-built object copies and dumps like a cleared one.
CKvnCamData::CKvnCamData() {
    Clear();
}

CKvnCamData::CKvnCamData(const KVN_CAMERA_METADATA& meta, const KVN_VPATTERN_FILE& vertical,
                         const KVN_HPATTERN_FILE& clampNormal, const KVN_HPATTERN_FILE& skipNormal,
                         const KVN_HPATTERN_FILE& roiNormal, const KVN_HPATTERN_FILE& clampFast,
                         const KVN_HPATTERN_FILE& skipFast, const KVN_HPATTERN_FILE& roiFast,
                         const KVN_VPATTERN_FILE& verticalVideo, const KVN_HPATTERN_FILE& clampVideo,
                         const KVN_HPATTERN_FILE& skipVideo, const KVN_HPATTERN_FILE& roiVideo,
                         const KVN_HPATTERN_FILE& clampNormalDual, const KVN_HPATTERN_FILE& skipNormalDual,
                         const KVN_HPATTERN_FILE& roiNormalDual, const KVN_HPATTERN_FILE& clampFastDual,
                         const KVN_HPATTERN_FILE& skipFastDual, const KVN_HPATTERN_FILE& roiFastDual)
    : m_MetaData(meta),
      m_VerticalPattern(vertical),
      m_ClampPatternNormal(clampNormal),
      m_SkipPatternNormal(skipNormal),
      m_RoiPatternNormal(roiNormal),
      m_ClampPatternFast(clampFast),
      m_SkipPatternFast(skipFast),
      m_RoiPatternFast(roiFast),
      m_VerticalPatternVideo(verticalVideo),
      m_ClampPatternVideo(clampVideo),
      m_SkipPatternVideo(skipVideo),
      m_RoiPatternVideo(roiVideo),
      m_ClampPatternNormalDual(clampNormalDual),
      m_SkipPatternNormalDual(skipNormalDual),
      m_RoiPatternNormalDual(roiNormalDual),
      m_ClampPatternFastDual(clampFastDual),
      m_SkipPatternFastDual(skipFastDual),
      m_RoiPatternFastDual(roiFastDual) {}

// Default memberwise copy.
CKvnCamData::CKvnCamData(const CKvnCamData& other) = default;

// Self-assignment returns at once; otherwise the metadata is copied first, then each pattern
// record in table order through its member pointer.
CKvnCamData& CKvnCamData::operator=(const CKvnCamData& other) {
    if (this == &other) return *this;
    m_MetaData = other.m_MetaData;
    for (const PatternSlot& slot : kPatternSlots) {
        if (slot.vertical != nullptr) {
            // The table row decides which pointer names the member; both sides use the same
            // pointer, so a record only ever copies into a member of its own type.
            this->*slot.vertical = other.*slot.vertical;
        } else {
            this->*slot.horizontal = other.*slot.horizontal;
        }
    }
    return *this;
}

// Resets every listed record through Clear before the members themselves are destroyed.
CKvnCamData::~CKvnCamData() {
    Clear();
}

// Overload resolution picks the CamCfg::Clear for each record's type: KVN_VPATTERN_FILE for the
// two vertical records, KVN_HPATTERN_FILE for the rest.
void CKvnCamData::Clear() {
    CamCfg::Clear(m_MetaData);
    for (const PatternSlot& slot : kPatternSlots) {
        if (slot.vertical != nullptr) {
            CamCfg::Clear(this->*slot.vertical);
        } else {
            CamCfg::Clear(this->*slot.horizontal);
        }
    }
}

// Reads the row for cameraId from the tab-delimited matrix file in cfgDir, then loads the
// seventeen pattern files that row names from the same directory. Any std::exception inside,
// including the one rethrown for a short row, becomes a BadConfig runtime error tagged kUnit and
// KrvConst::CamDataSetErrorLine, with the camera id appended to the message.
void CKvnCamData::Set(const std::string& cfgDir, const std::string& cfgFile, uint16_t cameraId) {
    try {
        const std::string dir = help::FixPath(cfgDir);
        const std::string matrix = dir + cfgFile;
        try {
            // The metadata is replaced before any pattern loads and the pattern names are taken
            // from this new row, so if a later file fails, m_MetaData already describes the new
            // camera while the records after the failing one keep their earlier contents.
            m_MetaData = parseCfgTabDelim::FetchMetaData(matrix, cameraId);
        } catch (const std::out_of_range& e) {
            // A short row's own text names no file; say which matrix holds it.
            throw std::runtime_error(std::string(e.what()) + " : error in file " + matrix);
        }
        // Each record replaces its member as soon as it is read; a failure keeps the rest.
        for (const PatternSlot& slot : kPatternSlots) {
            // The path is the fixed directory, then the name from the row, then the common ending;
            // for a row naming vert1 the file is the directory plus vert1 plus
            // KrvConst::PatternFileEnding.
            const std::string path = help::FixPath(dir) + m_MetaData.*slot.name + KrvConst::PatternFileEnding;
            if (slot.vertical != nullptr) {
                this->*slot.vertical = parseCfgTabDelim::FetchVerticalPattern(path);
            } else {
                this->*slot.horizontal = parseCfgTabDelim::FetchHorizontalPattern(path);
            }
        }
    } catch (const std::exception& e) {
        // The message keeps the original text first and then the camera id as help::uShort2Str
        // renders it.
        krvHelper::throwRuntimeException(
            kUnit,
            std::string(e.what()) + " exception thrown for camera id = " + help::uShort2Str(cameraId, false),
            KrvConst::CamDataSetErrorLine, Krv::ErrorType_BadConfig);
    }
}

// Appends a cfg data banner and the metadata, then for each of the seventeen records its banner
// and contents in table order. A file that cannot be opened makes each part write nothing, and no
// error is raised.
void CKvnCamData::Write2File(const std::string& fileName) {
    writeBanner(fileName, "cfg data");
    WriteMeta(fileName);
    for (const PatternSlot& slot : kPatternSlots) {
        writeBanner(fileName, slot.title);
        if (slot.vertical != nullptr) {
            WriteVPattern(fileName, this->*slot.vertical);
        } else {
            WriteHPattern(fileName, this->*slot.horizontal);
        }
    }
}

void CKvnCamData::WriteMeta(const std::string& fileName) {
    std::ofstream out = appendTo(fileName);
    if (!out.is_open()) return;
    // One name: value line per field, in the order CamCfg::MetaFieldsInCellOrder returns them.
    for (const CamCfg::MetaField& field : CamCfg::MetaFieldsInCellOrder()) {
        out << field.name << ": ";
        switch (field.kind) {
            case CamCfg::MetaField::Text:
                out << m_MetaData.*field.text;
                break;
            case CamCfg::MetaField::U16:
                out << m_MetaData.*field.u16;
                break;
            case CamCfg::MetaField::Flag:
                // Flags are written as 1 or 0 rather than true or false.
                out << (m_MetaData.*field.flag ? 1 : 0);
                break;
            case CamCfg::MetaField::Real:
            // U16AsReal fields are read through the same double member pointer as Real fields.
            case CamCfg::MetaField::U16AsReal:
                out << m_MetaData.*field.real;
                break;
            case CamCfg::MetaField::AdType:
                // The cast makes the enum print as its number.
                out << static_cast<int>(m_MetaData.*field.adType);
                break;
        }
        out << '\n';
    }
}

// Writes two lines, the mask and then the pattern words.
void CKvnCamData::WriteVPattern(const std::string& fileName, const KVN_VPATTERN_FILE& pattern) {
    std::ofstream out = appendTo(fileName);
    if (!out.is_open()) return;
    out << "Mask: " << pattern.Mask << '\n';
    writeWords(out, "Pattern: ", pattern.PatternData);
}

// Writes the mask, the Ref and Sig words, and one line per bin labelled Bin 0, Bin 1 and so on,
// then a blank line; vertical records get no blank line after them.
void CKvnCamData::WriteHPattern(const std::string& fileName, const KVN_HPATTERN_FILE& pattern) {
    std::ofstream out = appendTo(fileName);
    if (!out.is_open()) return;
    out << "Mask: " << pattern.Mask << '\n';
    writeWords(out, "Ref: ", pattern.RefPatternData);
    writeWords(out, "Sig: ", pattern.SigPatternData);
    for (std::size_t i = 0; i < pattern.BinPatternData.size(); ++i) {
        // The label is kept in a named string so that its c_str pointer stays valid for the whole
        // writeWords call.
        const std::string label = "Bin " + std::to_string(i) + ": ";
        writeWords(out, label.c_str(), pattern.BinPatternData[i]);
    }
    out << '\n';
}
