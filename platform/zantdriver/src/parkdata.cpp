// Park-data file: reading one device's entry and rewriting the file with that entry replaced.
#include "parkdata.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "configfile.h"
#include "zant/config.h"
#include "zant/wire.h"
#include "zant/xmlele.h"

namespace zant {

namespace {
// Files larger than 1 MiB are not read; readPlainFile reports them through its own result.
constexpr std::size_t MAX_PARK_FILE_BYTES = 1u << 20;
constexpr const char* ROOT_TAG = "parkdata";
constexpr const char* ENTRY_TAG = "park";

enum class FileRead { Ok, Missing, Corrupt };

// root is non-null only when Ok is returned. A file that parses but has a root other than
// <parkdata> is dropped and reported as Corrupt.
FileRead readParkFile(std::unique_ptr<XMLEle>& root, std::string& error) {
    std::string text;
    switch (readPlainFile(parkDataPath(), MAX_PARK_FILE_BYTES, text, error)) {
        case ConfigRead::Missing:
            return FileRead::Missing;
        case ConfigRead::Corrupt:
            return FileRead::Corrupt;
        case ConfigRead::Ok:
            break;
    }
    root = parseXml(text, error);
    if (!root) return FileRead::Corrupt;
    if (root->tag != ROOT_TAG) {
        error = "not a park-data file";
        root.reset();
        return FileRead::Corrupt;
    }
    return FileRead::Ok;
}

// The whole text must be a finite number: "12.5" passes, while "12.5x", "" and "inf" fail.
bool parseNumber(const char* text, double& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Writes one self-closing <park> element with the escaped device name, the parked flag as "1" or
// "0", and both axes as wire::formatNumber renders them.
std::string entryLine(const std::string& device, const ParkEntry& e) {
    return std::string("<") + ENTRY_TAG + " d=\"" + wire::escape(device) + "\" parked=\"" +
           (e.parked ? "1" : "0") + "\" a1=\"" + wire::formatNumber(e.axis1) + "\" a2=\"" +
           wire::formatNumber(e.axis2) + "\"/>";
}
}  // namespace

std::string parkDataPath() {
    return configFolder() + "/ParkData.xml";
}

ParkRead readParkEntry(const std::string& device, ParkEntry& out, std::string& error) {
    std::unique_ptr<XMLEle> root;
    switch (readParkFile(root, error)) {
        case FileRead::Missing:
            return ParkRead::Missing;
        case FileRead::Corrupt:
            return ParkRead::Corrupt;
        case FileRead::Ok:
            break;
    }
    // Only the first <park> entry for the device is considered. If it is malformed, the result is
    // Corrupt even when a later entry would be valid.
    for (const auto& c : root->children) {
        const char* d = c->attr("d");
        if (c->tag != ENTRY_TAG || !d || device != d) continue;
        const char* parked = c->attr("parked");
        ParkEntry e;
        // parked must be exactly "0" or "1", and both axes must pass parseNumber.
        if (!parked || (std::strcmp(parked, "0") != 0 && std::strcmp(parked, "1") != 0) ||
            !parseNumber(c->attr("a1"), e.axis1) || !parseNumber(c->attr("a2"), e.axis2)) {
            error = "the entry of " + device + " is malformed";
            return ParkRead::Corrupt;
        }
        e.parked = parked[0] == '1';
        out = e;
        return ParkRead::Ok;
    }
    return ParkRead::NoEntry;
}

bool writeParkEntry(const std::string& device, const ParkEntry& entry, std::string& error) {
    if (!ensureConfigFolder(error)) return false;
    std::unique_ptr<XMLEle> old;
    std::string readError;
    // The read error is discarded. A missing or corrupt file simply leads to a new file that holds
    // only this entry.
    const FileRead state = readParkFile(old, readError);
    if (state == FileRead::Corrupt) moveAside(parkDataPath());
    std::string content = std::string("<") + ROOT_TAG + ">\n";
    bool replaced = false;
    if (state == FileRead::Ok) {
        // Every other child, including elements that are not <park>, is copied back through
        // toXmlLine. Duplicate entries for this device collapse into one, kept at the position of
        // the first.
        for (const auto& c : old->children) {
            const char* d = c->attr("d");
            if (c->tag == ENTRY_TAG && d && device == d) {
                if (!replaced) content += entryLine(device, entry) + "\n";
                replaced = true;
            } else {
                content += toXmlLine(*c) + "\n";
            }
        }
    }
    if (!replaced) content += entryLine(device, entry) + "\n";
    content += std::string("</") + ROOT_TAG + ">\n";
    // Goes through writeFileAtomic, so a failed write leaves the previous file as it was.
    return writeFileAtomic(parkDataPath(), content, error);
}

}  // namespace zant
