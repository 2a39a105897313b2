// The focuser's settings store: loads, edits and saves the registry-like XML settings file with
// TinyXML; the save is the library's own, so a crash or a full disk never leaves a cut file.
#include "KFSSettingsStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "KFSConstants.h"
#include "KFSDbgPrint.h"

namespace {

// Names longer than this are cut to 255 characters by getFolderName.
constexpr std::size_t kMaxFolderName = 255;
constexpr mode_t kFolderMode = 0700;
// Used only to log a file whose mode differs from 0600; the mode is never changed.
constexpr mode_t kFileMode = 0600;
constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

// HOME wins when it is set and not empty. Otherwise the passwd entry of the real user is used. An
// empty result makes initConfigSaveDir fail.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the size is indeterminate, so 16384 bytes is used instead.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

std::string dateText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // tm_year counts years since 1900 and tm_mon starts at 0, hence the +1900 and +1 below. The
    // result is 15 characters, so it fits the 32-byte buffer.
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool startsWithBom(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    unsigned char head[3] = {};
    // A file shorter than three bytes cannot start with a BOM and gives false, as does a file that
    // cannot be opened.
    bool bom = std::fread(head, 1, 3, f) == 3 && std::memcmp(head, kBom, 3) == 0;
    std::fclose(f);
    return bom;
}

// The store writes a handful of levels (document, key folders, values) and a few kilobytes; a
// file far beyond either is not ours, and the XML parser recurses once per level.
constexpr long kMaxSettingsBytes = 1L << 20;
constexpr int kMaxSettingsDepth = 64;

// The deepest element nesting of an XML text; quoted attribute values, comments, CDATA and
// declarations do not count.
int nestingDepth(const std::string& text) {
    // Example: for "<a x='>'><b/></a>", <a> gives depth 1, the quoted '>' does not end the tag,
    // <b/> is self-closing and </a> brings depth back to 0, so 1 is returned.
    int depth = 0, deepest = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] != '<') continue;
        // Returns the index of the marker's last character, so the loop's ++i steps past it. A
        // missing marker returns n, which ends the loop.
        const auto skipTo = [&](const char* end) {
            const std::size_t at = text.find(end, i);
            return at == std::string::npos ? n : at + std::strlen(end) - 1;
        };
        if (text.compare(i, 4, "<!--") == 0) {
            i = skipTo("-->");
            continue;
        }
        if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipTo("]]>");
            continue;
        }
        const bool closing = i + 1 < n && text[i + 1] == '/';
        // Both <? and <! count as declarations; they neither open nor close a level.
        const bool declaration = i + 1 < n && (text[i + 1] == '?' || text[i + 1] == '!');
        std::size_t j = i + 1;
        // Quotes are tracked so that a '>' inside an attribute value does not end the tag.
        for (char quote = 0; j < n; ++j) {
            const char c = text[j];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        // A tag with no '>' before the end of the text (j == n) is not treated as self-closing, so
        // it counts as an opening tag.
        const bool selfClosing = j < n && text[j - 1] == '/';
        if (closing) {
            --depth;
        } else if (!declaration && !selfClosing) {
            deepest = std::max(deepest, ++depth);
        }
        i = j;
    }
    return deepest;
}

// True when the file is of a size and depth the store could have written (or absent).
bool plausibleSettingsFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return true;  // absent: the loader says so
    std::string text;
    char buf[16384];
    std::size_t got;
    // Reads in 16 KiB pieces and stops as soon as the text is over 1 MiB, so an oversized file is
    // never read in full.
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, got);
        if (text.size() > static_cast<std::size_t>(kMaxSettingsBytes)) break;
    }
    std::fclose(f);
    // Depth is measured only when the size is within bounds.
    return text.size() <= static_cast<std::size_t>(kMaxSettingsBytes) && nestingDepth(text) <= kMaxSettingsDepth;
}

// Loads `folder + file` into the handle; false when missing, not well formed, or far larger or
// deeper than the store ever writes.
bool loadDocument(const std::string& path, xmlHandle& handle, const char* what) {
    auto doc = std::make_unique<TiXmlDocument>();
    // The limits are checked before TinyXML parses the file, because its parser recurses once per
    // level.
    if (!plausibleSettingsFile(path)) {
        KFSDbgPrint(__func__, "Could not load test file %s. Error='%s'. %s\n", path.c_str(),
                    "larger or deeper than a settings file", what);
        return false;
    }
    if (!doc->LoadFile(path.c_str())) {
        KFSDbgPrint(__func__, "Could not load test file %s. Error='%s'. %s\n", path.c_str(), doc->ErrorDesc(), what);
        return false;
    }
    // The handle is filled only on success. On failure it keeps whatever the caller left, which is
    // reset in both callers.
    handle.doc = std::move(doc);
    handle.path = path;
    handle.bom = startsWithBom(path);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Punctuation is replaced before splitting. '/' and '\\' are not in replaceChar's set, so the
// separators survive. Example: "a b\\c" becomes "a_b\\c", giving "a_b" and "c". A null path gives
// no names.
std::vector<std::string> cleanedFolders(const char* keyPath) {
    std::string path = keyPath != nullptr ? keyPath : "";
    clearSpace(path);
    std::vector<std::string> names;
    getFolderName(path, &names);
    return names;
}

}  // namespace

xmlHandle::xmlHandle() = default;
xmlHandle::~xmlHandle() = default;

bool initConfigSaveDir(std::string& folder) {
    const std::string home = homeFolder();
    if (home.empty()) {
        KFSDbgPrint(__func__, "get home path err\n");
        return false;
    }
    // The folder ends in '/', so callers append the file name directly.
    folder = home + "/" + kfs::kConfigFolder + "/";
    struct stat st {};
    // An existing path is accepted as it is; its mode is left unchanged.
    if (stat(folder.c_str(), &st) == 0) return true;
    // Only its owner may change the position a focuser is given at its next power-up.
    if (mkdir(folder.c_str(), kFolderMode) != 0) {
        KFSDbgPrint(__func__, "mkdir err\n");
        return false;
    }
    return true;
}

// Pieces end at either separator. The loop runs while start <= size, so the last piece is handled
// too. Example: "a//b/" yields "a" and "b" with count 2; the empty piece between the slashes and
// the one after the final '/' are skipped.
int getFolderName(const std::string& path, std::vector<std::string>* names) {
    int count = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            ++count;
            // count includes every non-empty piece, even when names is null.
            if (names != nullptr) names->push_back(path.substr(start, std::min(end - start, kMaxFolderName)));
        }
        start = end + 1;
    }
    return count;
}

char replaceChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool punctuation = (u >= 0x20 && u <= 0x2C) || (u >= 0x3A && u <= 0x40) || u == 0x5B || u == 0x5D ||
                             u == 0x5E || u == 0x60 || (u >= 0x7B && u <= 0x7E);
    return punctuation ? '_' : c;
}

void clearSpace(std::string& text) {
    for (char& c : text) c = replaceChar(c);
}

// The handle is cleared first, so a failure leaves no document and XMLCloseKey then writes
// nothing. An empty key path leaves the key at the document itself.
bool XMLOpenKey(const char* file, const char* keyPath, xmlHandle& handle) {
    handle.doc.reset();
    handle.key = nullptr;
    std::string folder;
    if (!initConfigSaveDir(folder)) return false;
    if (!loadDocument(folder + file, handle, "Exiting.")) return false;
    TiXmlNode* node = handle.doc.get();
    for (const std::string& name : cleanedFolders(keyPath)) {
        node = node->FirstChildElement(name.c_str());
        if (node == nullptr) {
            KFSDbgPrint(__func__, "find child err\n");
            // The loaded document is dropped here too, so a missing key never leads to a save.
            handle.doc.reset();
            return false;
        }
    }
    handle.key = node;
    return true;
}

// Unlike XMLOpenKey, an empty key path is refused here.
bool XMLCreateKey(const char* file, const char* keyPath, xmlHandle& handle, const char* attrText) {
    handle.doc.reset();
    handle.key = nullptr;
    std::string folder;
    if (!initConfigSaveDir(folder)) return false;
    const std::vector<std::string> names = cleanedFolders(keyPath);
    if (names.empty()) return false;
    const std::string path = folder + file;
    // If the file is missing, malformed or outside the size and depth limits, a fresh document
    // with only a declaration is started. XMLCloseKey later writes it over that path.
    if (!loadDocument(path, handle, "Create new.")) {
        handle.doc = std::make_unique<TiXmlDocument>();
        handle.doc->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
        handle.path = path;
        handle.bom = false;
    }
    TiXmlNode* node = handle.doc.get();
    for (std::size_t i = 0; i < names.size(); ++i) {
        TiXmlNode* child = node->FirstChildElement(names[i].c_str());
        if (child == nullptr) {
            // Only newly created elements get a date. The attr attribute goes only on the last
            // element of the path. Existing elements keep their attributes.
            auto* element = new TiXmlElement(names[i].c_str());
            element->SetAttribute("date", dateText().c_str());
            if (attrText != nullptr && i + 1 == names.size()) element->SetAttribute("attr", attrText);
            child = node->LinkEndChild(element);
        }
        node = child;
    }
    handle.key = node;
    return true;
}

void XMLSetValueEx(xmlHandle& handle, const char* name, const int* attr, int type, const unsigned char* data,
                   int length) {
    // Any missing piece makes this a silent no-op, so the caller sees no error.
    if (!handle.doc || handle.key == nullptr || name == nullptr || data == nullptr || length <= 0) return;
    std::string hex;
    hex.reserve(static_cast<std::size_t>(length) * 2);
    for (int i = 0; i < length; ++i) {
        char pair[3];
        // Two lowercase digits per byte, e.g. bytes 0x75, 0x30 become "7530".
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        hex += pair;
    }
    std::string valueName = name;
    clearSpace(valueName);

    TiXmlElement* target = nullptr;
    // The search ends at the first child that is not a well-formed value (an element with a type
    // and text); that child is removed, and the value is then appended as a new element.
    for (TiXmlNode* child = handle.key->FirstChild(); child != nullptr; child = child->NextSibling()) {
        TiXmlElement* e = child->ToElement();
        if (e == nullptr || e->Attribute("type") == nullptr || e->GetText() == nullptr) {
            KFSDbgPrint(__func__, "content error, remove item\n");
            handle.key->RemoveChild(child);
            break;
        }
        if (valueName == e->Value()) {
            target = e;
            break;
        }
    }
    if (target != nullptr) {
        // A matched element passed the GetText check, so its first child is the text node that
        // gets overwritten.
        target->FirstChild()->SetValue(hex.c_str());
    } else {
        target = handle.key->LinkEndChild(new TiXmlElement(valueName.c_str()))->ToElement();
        target->LinkEndChild(new TiXmlText(hex.c_str()));
    }
    // The type is rewritten on every set. The attr attribute changes only when one is passed;
    // otherwise the old value stays.
    target->SetAttribute("type", type);
    if (attr != nullptr) target->SetAttribute("attr", *attr);
}

bool XMLQueryValueEx(xmlHandle& handle, const char* name, int* attr, int* type, unsigned char* data, int* length) {
    if (!handle.doc || handle.key == nullptr || name == nullptr) return false;
    std::string valueName = name;
    clearSpace(valueName);
    TiXmlNode* child = handle.key->FirstChild(valueName.c_str());
    TiXmlElement* e = child != nullptr ? child->ToElement() : nullptr;
    if (e == nullptr || e->Attribute("type") == nullptr || e->GetText() == nullptr) return false;
    const std::string text = e->GetText();
    // A value is pairs of hexadecimal digits; anything else is not a value of ours.
    if (text.size() % 2 != 0) return false;
    for (char c : text) {
        if (hexDigit(c) < 0) return false;
    }
    int value = 0;
    // attr and type are written only when their attributes parse as integers. Otherwise the
    // caller's values are left alone.
    if (attr != nullptr && e->QueryIntAttribute("attr", &value) == TIXML_SUCCESS) *attr = value;
    if (type != nullptr && e->QueryIntAttribute("type", &value) == TIXML_SUCCESS) *type = value;
    const int bytes = static_cast<int>(text.size() / 2);
    // A null length means no room, so nothing is copied.
    const int room = length != nullptr ? *length : 0;
    if (data != nullptr) {
        // Copies at most the room given, but *length returns the full byte count. Example: "7530"
        // with room 1 stores 0x75 and returns 2, so the caller can detect the truncation.
        for (int i = 0; i < bytes && i < room; ++i) {
            data[i] = static_cast<unsigned char>(hexDigit(text[2 * i]) * 16 + hexDigit(text[2 * i + 1]));
        }
    }
    if (length != nullptr) *length = bytes;
    return true;
}

void XMLCloseKey(xmlHandle& handle) {
    if (!handle.doc) return;
    // The document is written even if nothing changed. A failed save is only logged; the document
    // is freed either way.
    if (!saveDocument(*handle.doc, handle.path, handle.bom)) KFSDbgPrint(__func__, "Reg Save failed\n");
    handle.doc.reset();
    handle.key = nullptr;
}

bool saveDocument(const TiXmlDocument& doc, const std::string& path, bool bom) {
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the six X's and creates the file in the same folder as the target, so the
    // rename below stays on one filesystem.
    int fd = mkstemp(temp.data());  // created exclusively, mode 0600
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    if (bom) std::fwrite(kBom, 1, sizeof kBom, f);
    doc.Print(f, 0);
    // Every step runs even after an earlier one fails, so the file is always closed. fflush must
    // come before fsync to move stdio's buffer to the kernel first.
    bool ok = std::ferror(f) == 0;
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != kFileMode) {
            KFSDbgPrint(__func__, "file mode: %o\n", static_cast<unsigned>(st.st_mode & 07777));
        }
        // The rename replaces the old file in one step; on failure the temporary file is removed
        // and the old file stays.
        ok = rename(temp.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // The folder keeps its trailing '/'. For a path with no '/', npos + 1 is 0, the folder is
    // empty, open fails and the folder sync is skipped.
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        (void)fsync(dir);
        close(dir);
    }
    return true;
}
