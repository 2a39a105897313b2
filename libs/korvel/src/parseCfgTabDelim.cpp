// Readers of the configuration matrix and the readout pattern files. Section searches are
// hand-written: a backtracking regex engine recurses once per character and overflows the
// stack on long sections.
#include "parseCfgTabDelim.h"

#include <bitset>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "CamCfgFields.h"
#include "KorvelConstants.h"
#include "help.h"

using CamCfg::KVN_CAMERA_METADATA;
using CamCfg::KVN_HPATTERN_FILE;
using CamCfg::KVN_VPATTERN_FILE;
using CamCfg::KvnAdType;

namespace {

constexpr std::string::size_type npos = std::string::npos;

bool contains(const std::string& text, const char* phrase) {
    return text.find(phrase) != npos;
}

// Converter cells: a leading signed integer; 1 to 3 name a converter, anything else none.
KvnAdType converterCell(const std::string& cell) {
    // The stream skips leading white space and stops at the first character that is not a digit.
    // So " 3abc" reads 3, while "x", "" or a number too large for int fail the extraction and give
    // none.
    std::istringstream in(cell);
    int value = 0;
    if (!(in >> value)) return CamCfg::KvnAdType_None;
    // Only the values from KvnAdType_Oska_Sixteen to KvnAdType_Tarvik_Sixteen name a converter; 0,
    // 4 or -1 give none.
    if (value < CamCfg::KvnAdType_Oska_Sixteen || value > CamCfg::KvnAdType_Tarvik_Sixteen) {
        return CamCfg::KvnAdType_None;
    }
    return static_cast<KvnAdType>(value);
}

// Stores one cell into the record member that the field's pointer names. field.kind decides both
// how the text is converted and which of the field's member pointers is used.
void applyCell(KVN_CAMERA_METADATA& row, const CamCfg::MetaField& field, const std::string& cell) {
    switch (field.kind) {
        case CamCfg::MetaField::Text:
            row.*field.text = cell;
            break;
        case CamCfg::MetaField::U16:
            row.*field.u16 = help::Str2uShort(cell, false);
            break;
        case CamCfg::MetaField::Flag:
            // An exact comparison: "true", "True", "1" or "TRUE " all give false.
            row.*field.flag = cell == "TRUE";
            break;
        case CamCfg::MetaField::Real:
            row.*field.real = help::Str2Double(cell);
            break;
        case CamCfg::MetaField::U16AsReal:
            // The cell is read as an unsigned short and then stored in a double member, so "12.7"
            // becomes 12.0.
            row.*field.real = help::Str2uShort(cell, false);
            break;
        case CamCfg::MetaField::AdType:
            row.*field.adType = converterCell(cell);
            break;
    }
}

// White space as the regex class \s knows it.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where the keyword form that starts at the TAB `tab` ends, or npos when there is none.
std::string::size_type keywordEnd(const std::string& t, std::string::size_type tab,
                                  parseCfgTabDelim::Section kind) {
    // Checks the keyword form right after the TAB and returns the first index past it, which is
    // where the section's END search begins.
    const std::string::size_type n = t.size();
    auto at = [&](std::string::size_type i, const char* word) {
        return t.compare(i, std::char_traits<char>::length(word), word) == 0;
    };
    std::string::size_type i = tab + 1;
    switch (kind) {
        case parseCfgTabDelim::Section::Bin: {  // BIN, white space, digits, TAB
            if (!at(i, "BIN")) return npos;
            i += 3;
            while (i < n && isSpace(t[i])) ++i;
            const std::string::size_type digits = i;
            while (i < n && isDigit(t[i])) ++i;
            if (i == digits || i >= n || t[i] != '\t') return npos;
            // Example: for "\tBIN 2\t" with the TAB at 0, "BIN" fills 1 to 3, the space is
            // skipped, the digit is at 5, the TAB is at 6, and 7 is returned. "\tBIN\t" fails
            // because no digit comes before the TAB.
            return i + 1;
        }
        case parseCfgTabDelim::Section::Reference:
            // Nothing is required after REFERENCE; "\tREFERENCES" also matches and returns the
            // index of the S.
            return at(i, "REFERENCE") ? i + 9 : npos;
        case parseCfgTabDelim::Section::Signal:   // SIGNA, then one or more L
        case parseCfgTabDelim::Section::Start: {  // Star, then one or more t
            const bool signal = kind == parseCfgTabDelim::Section::Signal;
            if (!at(i, signal ? "SIGNA" : "Star")) return npos;
            i += signal ? 5 : 4;
            const char repeated = signal ? 'L' : 't';
            // At least one repeated letter is required: "\tStar" fails, and "\tStarttt" returns
            // the index just past the last t.
            if (i >= n || t[i] != repeated) return npos;
            while (i < n && t[i] == repeated) ++i;
            return i;
        }
    }
    return npos;
}

// The next position at or after x where a fixed test holds. Queries that never go back
// reuse the last answer, so a whole search scans the text once per finder.
class NextFinder {
public:
    // Wraps a scan that returns the first hit at or after its argument, or npos.
    explicit NextFinder(std::function<std::string::size_type(std::string::size_type)> scan)
        : scan_(std::move(scan)) {}

    std::string::size_type next(std::string::size_type x) {
        // If the last scan from from_ found its first hit at at_, there is no hit in [from_, at_),
        // so any x between them has the same answer. An npos result covers every x at or after
        // from_. Only a query before from_ forces a new scan.
        const bool cached = valid_ && x >= from_ && (at_ == npos || x <= at_);
        if (!cached) {
            from_ = x;
            at_ = scan_(x);
            valid_ = true;
        }
        return at_;
    }

private:
    std::function<std::string::size_type(std::string::size_type)> scan_;
    bool valid_ = false;
    std::string::size_type from_ = 0;
    std::string::size_type at_ = npos;
};

}  // namespace

std::string parseCfgTabDelim::ReadFile(const std::string& path) {
    // Opened in binary mode so CR LF line ends reach the section and row splitting unchanged.
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Failed to open file " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool parseCfgTabDelim::IsCfgFile(const std::string& path) {
    return contains(ReadFile(path), "Configuration Matrix");
}

void parseCfgTabDelim::FetchMetaData(const std::string& path,
                                     std::vector<std::shared_ptr<KVN_CAMERA_METADATA>>& rows) {
    if (!IsCfgFile(path)) {
        throw std::runtime_error(" error file " + path + " is not a configuration matrix file.");
    }
    const auto& fields = CamCfg::MetaFieldsInCellOrder();
    for (const std::string& line : help::MakeTokens(ReadFile(path), "\r\n")) {
        const std::vector<std::string> cells = help::MakeTokens(line, "\t");
        // Only lines whose first cell is exactly "StartCcd" are camera rows; any other line is
        // skipped.
        if (cells.at(0) != "StartCcd") continue;
        auto row = std::make_shared<KVN_CAMERA_METADATA>();
        // Field i comes from cell i+1, after the marker cell. cells.at throws std::out_of_range on
        // a short row, and rows already appended stay in the caller's vector.
        for (std::size_t i = 0; i < fields.size(); ++i) applyCell(*row, fields[i], cells.at(i + 1));
        rows.push_back(row);
    }
}

KVN_CAMERA_METADATA parseCfgTabDelim::FetchMetaData(const std::string& path, uint16_t cameraId) {
    std::vector<std::shared_ptr<KVN_CAMERA_METADATA>> rows;
    FetchMetaData(path, rows);
    for (const auto& row : rows) {
        // A linear search over every row read, so with two rows sharing an id the earlier one
        // wins.
        if (row->CameraId == cameraId) return *row;
    }
    throw std::runtime_error("Error did not find camera id " + std::to_string(cameraId) +
                             " in configuration file " + path);
}

bool parseCfgTabDelim::IsPatternFile(const std::string& path) {
    return contains(ReadFile(path), "Pattern Set");
}

bool parseCfgTabDelim::IsVerticalFile(const std::string& path) {
    return contains(ReadFile(path), "Vertical");
}

std::vector<std::string> parseCfgTabDelim::FindSections(const std::string& t, Section kind) {
    const std::string::size_type n = t.size();
    NextFinder nextEnd([&t](std::string::size_type x) { return t.find("END", x); });
    // A CR not followed by LF: no line of a section may hold one.
    auto loneCr = [&t, n](std::string::size_type x) {
        for (std::string::size_type i = t.find('\r', x); i != npos; i = t.find('\r', i + 1)) {
            if (i + 1 >= n || t[i + 1] != '\n') return i;
        }
        return npos;
    };
    NextFinder nextLoneCr(loneCr);
    NextFinder nextLineEnd([&t](std::string::size_type x) { return t.find_first_of("\r\n", x); });

    std::vector<std::string> sections;
    std::string::size_type pos = 0;
    // Every TAB in the text is a possible section start. pos is where the next TAB search begins:
    // just after this TAB when the attempt fails, or after the section when it succeeds.
    for (std::string::size_type tab = t.find('\t'); tab != npos; tab = t.find('\t', pos)) {
        pos = tab + 1;  // where the search goes on when this start fails
        const std::string::size_type body = keywordEnd(t, tab, kind);
        if (body == npos) continue;
        const std::string::size_type end = nextEnd.next(body);
        if (end == npos) continue;
        // The section is rejected when a CR without a following LF appears between the keyword end
        // and the END.
        const std::string::size_type cr = nextLoneCr.next(body);
        if (cr != npos && cr < end) continue;
        // The section closes after the line end that follows this END.
        const std::string::size_type lineEnd = nextLineEnd.next(end + 3);
        if (lineEnd == npos) continue;
        std::string::size_type close;
        // The END line must end with LF or with CR LF. A CR at the end of the text, or a CR
        // followed by anything other than LF, drops this start.
        if (t[lineEnd] == '\n') {
            close = lineEnd + 1;
        } else if (lineEnd + 1 < n && t[lineEnd + 1] == '\n') {
            close = lineEnd + 2;
        } else {
            continue;
        }
        // Example: in "\tStart\r\nw\r\nEND\r\n", the body starts at 6, END is found at 11, the CR
        // at 14 is followed by LF, so close is 16 and the whole text, TAB included, is the
        // section.
        sections.push_back(t.substr(tab, close - tab));
        // The next TAB search starts after this section, so sections never overlap.
        pos = close;
    }
    return sections;
}

uint16_t parseCfgTabDelim::FetchMask(const std::string& text) {
    // Only the first "\tMask" counts. Its line, up to and including the next LF, is read as one
    // word. The mask is 0 when there is no Mask line or no LF after it.
    const std::string::size_type tab = text.find("\tMask");
    if (tab == npos) return 0;
    const std::string::size_type lf = text.find('\n', tab);
    if (lf == npos) return 0;
    return Line2Word(text.substr(tab, lf + 1 - tab));
}

std::vector<uint16_t> parseCfgTabDelim::FetchEntries(const std::string& section) {
    const std::vector<std::string> pieces = help::MakeTokens(section, "\r\n");
    // The piece count is checked before any line is read, so an oversized section throws without
    // reading a word.
    if (pieces.size() > KrvConst::MaxPatternPieces) throw std::runtime_error("Too many pattern file entries");
    std::vector<uint16_t> words;
    words.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        // Empty pieces are skipped rather than read as words.
        if (!piece.empty()) words.push_back(Line2Word(piece));
    }
    return words;
}

uint16_t parseCfgTabDelim::Line2Word(const std::string& line) {
    const std::vector<std::string> cells = help::MakeTokens(line, "\t");
    if (cells.size() != KrvConst::WordLineCells) {
        throw std::runtime_error("invalid number of items in line\n" + line);
    }
    std::string bits;
    for (int i = KrvConst::FirstBitCell; i < KrvConst::FirstBitCell + KrvConst::BitCells; ++i)
        bits += cells[i];
    // With one character per bit cell, the first bit cell becomes bit 15: "1" followed by fifteen
    // "0" gives 0x8000. A character other than '0' or '1' makes std::bitset throw
    // std::invalid_argument.
    return static_cast<uint16_t>(std::bitset<16>(bits).to_ulong());
}

namespace {
// Runs one guarded read step, adding the file to whatever text it fails with.
template <class Step>
void guarded(const std::string& path, Step step) {
    // Any std::exception from the step is thrown again as std::runtime_error with " : error in
    // file " and the path appended. An invalid_argument or out_of_range raised inside therefore
    // reaches the caller as runtime_error.
    try {
        step();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + " : error in file " + path);
    }
}
}  // namespace

KVN_VPATTERN_FILE parseCfgTabDelim::FetchVerticalPattern(const std::string& path) {
    // The file is read three times: by IsPatternFile, by IsVerticalFile and by ReadFile for the
    // parse.
    if (!IsPatternFile(path)) throw std::runtime_error(" error file " + path + " is not a pattern file.");
    if (!IsVerticalFile(path)) throw std::runtime_error(" error file " + path + " is not a vertical file.");
    const std::string text = ReadFile(path);
    KVN_VPATTERN_FILE pattern;
    guarded(path, [&] {
        pattern.Mask = FetchMask(text);
        const std::vector<std::string> sections = FindSections(text, Section::Start);
        if (sections.size() > 1) throw std::runtime_error("Too many vertical sections");
        // With no Start section, PatternData stays empty while the mask is still read.
        if (sections.size() == 1) pattern.PatternData = FetchEntries(sections.front());
    });
    return pattern;
}

KVN_HPATTERN_FILE parseCfgTabDelim::FetchHorizontalPattern(const std::string& path) {
    if (!IsPatternFile(path)) throw std::runtime_error(" error file " + path + " is not a pattern file.");
    // A pattern file counts as horizontal whenever it does not contain "Vertical" anywhere.
    if (IsVerticalFile(path)) throw std::runtime_error(" error file " + path + " is not a horizontal file.");
    const std::string text = ReadFile(path);
    KVN_HPATTERN_FILE pattern;
    guarded(path, [&] {
        pattern.Mask = FetchMask(text);
        const std::vector<std::string> bins = FindSections(text, Section::Bin);
        if (bins.size() > KrvConst::MaxBinSections) throw std::runtime_error("Too many h bins");
        // Binning lists are kept in text order, so the first BIN section in the file is list 1.
        for (const std::string& bin : bins) pattern.BinPatternData.push_back(FetchEntries(bin));
        const std::vector<std::string> references = FindSections(text, Section::Reference);
        if (references.size() > 1) throw std::runtime_error("Too many references");
        if (references.size() == 1) pattern.RefPatternData = FetchEntries(references.front());
        const std::vector<std::string> signals = FindSections(text, Section::Signal);
        if (signals.size() > 1) throw std::runtime_error("Too many signals");
        if (signals.size() == 1) pattern.SigPatternData = FetchEntries(signals.front());
    });
    return pattern;
}
