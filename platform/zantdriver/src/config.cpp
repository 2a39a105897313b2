// Configuration files: safe file names, atomic writes, reading values back by name.
#include "zant/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "configfile.h"
#include "zant/fd.h"
#include "zant/wire.h"

namespace zant {

namespace {
// 16 << 20 is 16,777,216 bytes, so 16 MiB.
constexpr std::size_t MAX_CONFIG_BYTES = 16u << 20;

// Produces ` name="value"` with a leading space and the value escaped. A null value is written as
// an empty string.
std::string attrText(const char* name, const char* value) {
    return std::string(" ") + name + "=\"" + wire::escape(value ? value : "") + "\"";
}

// Opening tag carrying the vector's device in d and its name in p. V must have device and name
// members.
template <class V>
std::string head(const char* tag, const V* v) {
    return std::string("<") + tag + attrText("d", v->device) + attrText("p", v->name) + ">";
}

void put(FILE* fp, const std::string& s) {
    if (fp) std::fwrite(s.data(), 1, s.size(), fp);
}

// Reads and parses the whole file on each call. The returned element lives inside `root`, so it
// stays valid only while the caller's root does. The first child whose p matches is returned,
// whatever its tag.
const XMLEle* findSaved(const char* dev, const char* property, std::unique_ptr<XMLEle>& root) {
    if (!dev || !property) return nullptr;
    std::string error;
    if (readConfigFile(configPath(dev), root, error) != ConfigRead::Ok) return nullptr;
    for (const auto& c : root->children) {
        const char* p = c->attr("p");
        if (p && std::strcmp(p, property) == 0) return c.get();
    }
    return nullptr;
}

// Looks only at <e> children and matches on the n attribute. The first match wins.
const XMLEle* findMember(const XMLEle* vec, const char* member) {
    if (!vec || !member) return nullptr;
    for (const auto& e : vec->children) {
        const char* n = e->attr("n");
        if (e->tag == "e" && n && std::strcmp(n, member) == 0) return e.get();
    }
    return nullptr;
}
}  // namespace

// Every character other than ASCII letters, digits, '_', '-' and a non-leading '.' becomes '_'. So
// "CCD Sim/1" becomes "CCD_Sim_1" and ".." becomes "_.", and the result cannot contain a '/' or
// begin with a dot. An empty name becomes "_".
std::string safeFileName(const std::string& deviceName) {
    std::string s = deviceName;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool ok = std::isalnum(c) || c == '_' || c == '-' || (c == '.' && i > 0);
        // The explicit 0x80 test also replaces bytes that a non-C locale's isalnum would accept.
        if (!ok || c >= 0x80) s[i] = '_';
    }
    return s.empty() ? "_" : s;
}

// Tries HOME first, then the password entry for the current user. If neither gives a folder, it
// falls back to "." in the working directory.
std::string configFolder() {
    const char* home = std::getenv("HOME");
    std::string h;
    if (home && *home) {
        h = home;
    } else {
        struct passwd* pw = getpwuid(getuid());
        h = pw && pw->pw_dir ? pw->pw_dir : ".";
    }
    return h + "/.zant";
}

std::string configPath(const std::string& deviceName) {
    return configFolder() + "/" + safeFileName(deviceName) + "_config.xml";
}

bool ensureConfigFolder(std::string& error) {
    const std::string dir = configFolder();
    // An existing entry counts as success, and its mode is left as it is.
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
}

// Any open failure other than ELOOP, including a permission error, is reported as Missing. `text`
// is cleared first, but after a Corrupt result it may still hold the part already read.
ConfigRead readPlainFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& error) {
    text.clear();
    ZANT::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP) {
            error = "a symbolic link, not a regular file";
            return ConfigRead::Corrupt;
        }
        return ConfigRead::Missing;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return ConfigRead::Corrupt;
    }
    // The size limit is checked after each append, so up to one 64 KiB chunk past maxBytes is read
    // before the read is refused.
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return ConfigRead::Corrupt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > maxBytes) {
            error = "file too large";
            return ConfigRead::Corrupt;
        }
    }
    return ConfigRead::Ok;
}

// Only a document whose root tag is "cfg" counts as Ok. For any other root, `root` is reset so the
// caller is never left holding a foreign tree.
ConfigRead readConfigFile(const std::string& path, std::unique_ptr<XMLEle>& root, std::string& error) {
    std::string text;
    const ConfigRead read = readPlainFile(path, MAX_CONFIG_BYTES, text, error);
    if (read != ConfigRead::Ok) return read;
    root = parseXml(text, error);
    if (!root) return ConfigRead::Corrupt;
    if (root->tag != "cfg") {
        error = "not a configuration file";
        root.reset();
        return ConfigRead::Corrupt;
    }
    return ConfigRead::Ok;
}

// The template ends in XXXXXX, which mkstemp replaces, so the temporary file sits in the target's
// folder and the rename stays within one filesystem.
bool writeFileAtomic(const std::string& path, const std::string& content, std::string& error) {
    std::string tmpl = path + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        error = "cannot write in " + path.substr(0, path.rfind('/')) + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    // Loops over short writes and retries on EINTR. A return of 0 counts as failure so the loop
    // cannot spin for ever.
    while (ok && done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    // Keeps the errno from write or fsync, because close and rename would overwrite it. Note that
    // errno is also read here when nothing has failed yet.
    const int savedErrno = errno;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(savedErrno ? savedErrno : errno);
        ::unlink(tmpl.c_str());
    }
    return ok;
}

// A failed rename is ignored. An existing "<path>.corrupt" is replaced.
void moveAside(const std::string& path) {
    (void)::rename(path.c_str(), (path + ".corrupt").c_str());
}

// Recursive. Attribute values and text are escaped; tag and attribute names are written as they
// are.
std::string toXmlLine(const XMLEle& e) {
    std::string s = "<" + e.tag;
    for (const auto& a : e.attributes) s += attrText(a.first.c_str(), a.second.c_str());
    s += ">" + wire::escape(e.text);
    for (const auto& c : e.children) s += toXmlLine(*c);
    return s + "</" + e.tag + ">";
}

}  // namespace zant

// Writes one line of the form <newn d="dev" p="name"><e n="member">value</e>…</newn>. A null
// member array gives a vector with no elements.
void IUSaveConfigNumber(FILE* fp, const INumberVectorProperty* v) {
    if (!v) return;
    std::string s = zant::head("newn", v);
    for (int i = 0; v->np && i < v->nnp; ++i)
        s += "<e" + zant::attrText("n", v->np[i].name) + ">" + zant::wire::formatNumber(v->np[i].value) +
             "</e>";
    zant::put(fp, s + "</newn>\n");
}

void IUSaveConfigSwitch(FILE* fp, const ISwitchVectorProperty* v) {
    if (!v) return;
    std::string s = zant::head("news", v);
    for (int i = 0; v->sp && i < v->nsp; ++i)
        s += "<e" + zant::attrText("n", v->sp[i].name) + ">" + zant::wire::switchName(v->sp[i].s) + "</e>";
    zant::put(fp, s + "</news>\n");
}

void IUSaveConfigText(FILE* fp, const ITextVectorProperty* v) {
    if (!v) return;
    std::string s = zant::head("newt", v);
    for (int i = 0; v->tp && i < v->ntp; ++i)
        s += "<e" + zant::attrText("n", v->tp[i].name) + ">" +
             zant::wire::escape(v->tp[i].text ? v->tp[i].text : "") + "</e>";
    zant::put(fp, s + "</newt>\n");
}

// Returns -1 when the file, property or member is not found, or `value` is null. Returns -2 unless
// the whole text parses as a number: "12.5" gives 0, while "12.5x" and "" give -2. `*value` is
// written only on success.
int IUGetConfigNumber(const char* dev, const char* property, const char* member, double* value) {
    std::unique_ptr<XMLEle> root;
    const XMLEle* e = zant::findMember(zant::findSaved(dev, property, root), member);
    if (!e || !value) return -1;
    char* end = nullptr;
    const double v = std::strtod(e->text.c_str(), &end);
    if (end == e->text.c_str() || *end) return -2;
    *value = v;
    return 0;
}

// `index` counts the <e> children in file order, not the property's current member order. The
// first one whose text is "On" wins. Returns -2 if none is On.
int IUGetConfigOnSwitch(const char* dev, const char* property, int* index) {
    std::unique_ptr<XMLEle> root;
    const XMLEle* vec = zant::findSaved(dev, property, root);
    if (!vec || !index) return -1;
    int i = 0;
    for (const auto& e : vec->children) {
        if (e->tag != "e") continue;
        if (e->text == "On") {
            *index = i;
            return 0;
        }
        ++i;
    }
    return -2;
}

// snprintf cuts the text to len-1 characters and always ends it with a terminator.
int IUGetConfigText(const char* dev, const char* property, const char* member, char* value, int len) {
    std::unique_ptr<XMLEle> root;
    const XMLEle* e = zant::findMember(zant::findSaved(dev, property, root), member);
    if (!e || !value || len <= 0) return -1;
    std::snprintf(value, static_cast<std::size_t>(len), "%s", e->text.c_str());
    return 0;
}
