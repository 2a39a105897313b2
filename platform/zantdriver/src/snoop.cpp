// Snooping: which other devices' messages the driver asked for, and reading snooped numbers.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dispatch.h"
#include "outbox.h"
#include "zant/property.h"
#include "zant/sexa.h"
#include "zant/xmlele.h"

namespace zant {

namespace {
// Holds the device/property pairs the driver asked to snoop. A property of "" stands for the whole
// device.
struct Snoops {
    std::mutex lock;
    std::set<std::pair<std::string, std::string>> wanted;  // (device, property); "" is every property
};
Snoops& snoops() {
    static Snoops* s = new Snoops;  // never destroyed: devices deleted at exit may still ask
    return *s;
}

// A number, or failing that sexagesimal text; surrounding blanks allowed, nothing else.
bool parseValue(const std::string& text, double& out) {
    // Leading and trailing blanks are trimmed; all-blank text is not a value.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    const std::string t = text.substr(first, last - first + 1);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // strtod must consume the whole trimmed text. 12:30 stops at the colon, falls through to the
    // sexagesimal reader, and yields 12.5.
    if (end && *end == '\0' && std::isfinite(v)) {
        out = v;
        return true;
    }
    double sexa = 0;
    if (f_scansexa(t.c_str(), &sexa) == 0 && std::isfinite(sexa)) {
        out = sexa;
        return true;
    }
    return false;
}
}  // namespace

// True for an exact (device, property) entry or for a device-wide entry.
bool snoopWanted(const std::string& device, const std::string& property) {
    Snoops& s = snoops();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.wanted.count({device, property}) || s.wanted.count({device, ""});
}

void resetSnoops() {
    Snoops& s = snoops();
    std::lock_guard<std::mutex> lock(s.lock);
    s.wanted.clear();
}

}  // namespace zant

// Empty or null device names are ignored; a null property asks for every property. A repeated
// request adds nothing to the set, but it still emits another Ask event.
void IDSnoopDevice(const char* snooped_device, const char* snooped_property) {
    if (!snooped_device || !*snooped_device) return;
    const std::string property = snooped_property ? snooped_property : "";
    {
        zant::Snoops& s = zant::snoops();
        std::lock_guard<std::mutex> lock(s.lock);
        s.wanted.insert({snooped_device, property});
    }
    zant::Event ev;
    ev.kind = zant::Event::Kind::Ask;
    ev.device = snooped_device;
    ev.property = property;
    ev.timestamp = zant::timestampNow();
    zant::emit(ev);
}

int IUSnoopNumber(XMLEle* root, INumberVectorProperty* nvp) {
    // Only definition or set messages for this very vector (same device and name) are taken;
    // anything else returns -1 untouched.
    if (!root || !nvp || (root->tag != "defn" && root->tag != "setn")) return -1;
    const char* dev = root->attr("d");
    const char* prop = root->attr("p");
    if (!dev || !prop || std::strcmp(dev, nvp->device) != 0 || std::strcmp(prop, nvp->name) != 0) return -1;
    // Values are gathered first and stored only after every kept element parsed. One bad value
    // therefore leaves the whole vector unchanged.
    std::vector<std::pair<INumber*, double>> values;
    for (const auto& c : root->children) {
        if (c->tag != "e") continue;
        const char* n = c->attr("n");
        INumber* e = n ? IUFindNumber(nvp, n) : nullptr;
        if (!e) continue;  // an element this vector does not keep
        double v = 0;
        // A kept element whose text is neither a number nor sexagesimal fails the whole message.
        if (!zant::parseValue(c->text, v)) return -1;
        values.emplace_back(e, v);
    }
    for (auto& [e, v] : values) e->value = v;
    return 0;
}
