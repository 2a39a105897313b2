// Property vectors: filling, updating from client values, finding elements and sending them.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "outbox.h"
#include "registry.h"
#include "zant/wire.h"

const char* MAIN_CONTROL_TAB = "Main Control";
const char* MOTION_TAB = "Motion Control";
const char* SITE_TAB = "Site Management";
const char* GUIDE_TAB = "Guide";
const char* FOCUS_TAB = "Focuser";
const char* OPTIONS_TAB = "Options";
const char* CONNECTION_TAB = "Connection";

namespace zant {

namespace {
// Never destroyed: devices deleted by static destructors at exit still unregister.
struct RegistryState {
    // Maps a (device, property name) pair to the vector's type and pointer. Only the pointer is
    // stored, so the vector must outlive its entry until unregisterVector or forgetVector removes
    // it.
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, Registered> map;
};
RegistryState& reg() {
    static RegistryState* s = new RegistryState;
    return *s;
}

void copyName(char* dst, const char* src) {
    // snprintf cuts names to MAXNAME - 1 characters and always writes the terminator; a null
    // source gives an empty name.
    std::snprintf(dst, MAXNAME, "%s", src ? src : "");
}

template <class V>
void fillVectorHead(V* v, const char* dev, const char* name, const char* label, const char* group,
                    IPState s) {
    copyName(v->device, dev);
    copyName(v->name, name);
    // A null or empty label falls back to the name.
    copyName(v->label, label && *label ? label : name);
    copyName(v->group, group);
    v->s = s;
    // An empty timestamp makes vectorEvent stamp each message with the current time.
    v->timestamp[0] = '\0';
    v->aux = nullptr;
}

bool isRegistered(const char* dev, const char* name) {
    Registered r;
    // Copies the entry under the registry lock and keeps only the yes-or-no result.
    return findRegistered(dev, name, r);
}

template <class V>
Event vectorEvent(Event::Kind kind, char type, const V* v, const char* fmt, va_list ap) {
    Event ev;
    ev.kind = kind;
    ev.type = type;
    ev.device = v->device;
    ev.property = v->name;
    ev.label = v->label;
    ev.group = v->group;
    ev.state = v->s;
    // A timestamp the driver stored in the vector is sent as it is; otherwise the current time is
    // used.
    ev.timestamp = v->timestamp[0] ? v->timestamp : timestampNow();
    if (fmt) ev.message = vformat(fmt, ap);
    return ev;
}

void addElements(Event& ev, const INumberVectorProperty* v) {
    ev.perm = v->p;
    ev.timeout = v->timeout;
    for (int i = 0; v->np && i < v->nnp; ++i) {
        const INumber& n = v->np[i];
        EventElement e;
        e.name = n.name;
        e.label = n.label;
        e.format = n.format;
        e.number = n.value;
        // Number elements carry both the raw value and its wire text.
        e.value = wire::formatNumber(n.value);
        e.min = n.min;
        e.max = n.max;
        e.step = n.step;
        ev.elements.push_back(std::move(e));
    }
}

void addElements(Event& ev, const ISwitchVectorProperty* v) {
    ev.perm = v->p;
    ev.rule = v->r;
    ev.timeout = v->timeout;
    for (int i = 0; v->sp && i < v->nsp; ++i) {
        EventElement e;
        e.name = v->sp[i].name;
        e.label = v->sp[i].label;
        e.value = wire::switchName(v->sp[i].s);
        ev.elements.push_back(std::move(e));
    }
}

void addElements(Event& ev, const ITextVectorProperty* v) {
    ev.perm = v->p;
    ev.timeout = v->timeout;
    for (int i = 0; v->tp && i < v->ntp; ++i) {
        EventElement e;
        e.name = v->tp[i].name;
        e.label = v->tp[i].label;
        e.value = v->tp[i].text ? v->tp[i].text : "";
        ev.elements.push_back(std::move(e));
    }
}

void addElements(Event& ev, const ILightVectorProperty* v) {
    // Lights are always read-only and get no timeout from the vector.
    ev.perm = IP_RO;
    for (int i = 0; v->lp && i < v->nlp; ++i) {
        EventElement e;
        e.name = v->lp[i].name;
        e.label = v->lp[i].label;
        e.value = wire::stateName(v->lp[i].s);
        ev.elements.push_back(std::move(e));
    }
}

void addElements(Event& ev, const IBLOBVectorProperty* v, bool withData) {
    ev.perm = v->p;
    ev.timeout = v->timeout;
    for (int i = 0; v->bp && i < v->nbp; ++i) {
        const IBLOB& b = v->bp[i];
        EventElement e;
        e.name = b.name;
        e.label = b.label;
        e.format = b.format;
        // With data, the element borrows the driver's buffer without copying it, so that buffer
        // must stay valid until emit returns. Definitions pass false and send only name, label and
        // format.
        if (withData && b.blob && b.bloblen > 0) {
            e.blobData = static_cast<const unsigned char*>(b.blob);
            e.blobLen = static_cast<std::size_t>(b.bloblen);
        }
        e.size = withData ? b.size : 0;
        ev.elements.push_back(std::move(e));
    }
}

template <class V, class... Extra>
void define(char type, const V* v, const char* fmt, va_list ap, Extra... extra) {
    if (!v) return;
    // Registering before emitting lets later set calls for this vector pass the isRegistered
    // check. Defining again replaces the stored pointer.
    registerVector(type, v, v->device, v->name);
    Event ev = vectorEvent(Event::Kind::Define, type, v, fmt, ap);
    addElements(ev, v, extra...);
    emit(ev);
}

template <class V, class... Extra>
void set(char type, const V* v, const char* fmt, va_list ap, Extra... extra) {
    // Updates for a vector that was never defined, or has been deleted, are dropped silently.
    if (!v || !isRegistered(v->device, v->name)) return;
    Event ev = vectorEvent(Event::Kind::Set, type, v, fmt, ap);
    addElements(ev, v, extra...);
    emit(ev);
}
}  // namespace

IPerm Registered::perm() const {
    switch (type) {
        case 'n':
            return static_cast<const INumberVectorProperty*>(vec)->p;
        case 's':
            return static_cast<const ISwitchVectorProperty*>(vec)->p;
        case 't':
            return static_cast<const ITextVectorProperty*>(vec)->p;
        case 'b':
            return static_cast<const IBLOBVectorProperty*>(vec)->p;
        default:
            // Lights and any unknown type count as read-only.
            return IP_RO;
    }
}

void registerVector(char type, const void* vec, const char* dev, const char* name) {
    std::lock_guard<std::mutex> lock(reg().lock);
    auto& registry = reg().map;
    // operator[] overwrites an earlier entry with the same device and name.
    registry[{dev, name}] = Registered{type, vec};
}

bool unregisterVector(const char* dev, const char* name) {
    std::lock_guard<std::mutex> lock(reg().lock);
    auto& registry = reg().map;
    // A null name removes every vector of the device. The result tells IDDelete whether there was
    // anything to delete.
    if (name) return registry.erase({dev, name}) > 0;
    bool any = false;
    for (auto it = registry.begin(); it != registry.end();) {
        if (it->first.first == dev) {
            it = registry.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

void forgetVector(const void* vec) {
    std::lock_guard<std::mutex> lock(reg().lock);
    auto& registry = reg().map;
    for (auto it = registry.begin(); it != registry.end();) {
        // Removal is by pointer, whatever device or name the entry was registered under.
        if (it->second.vec == vec)
            it = registry.erase(it);
        else
            ++it;
    }
}

bool findRegistered(const std::string& dev, const std::string& name, Registered& out) {
    std::lock_guard<std::mutex> lock(reg().lock);
    auto& registry = reg().map;
    auto it = registry.find({dev, name});
    if (it == registry.end()) return false;
    out = it->second;
    return true;
}

void resetRegistry() {
    std::lock_guard<std::mutex> lock(reg().lock);
    auto& registry = reg().map;
    registry.clear();
}

// Re-sends a stored definition without a message; an unknown type sends nothing.
void defineVector(char type, const void* vec) {
    switch (type) {
        case 'n':
            IDDefNumber(static_cast<const INumberVectorProperty*>(vec), nullptr);
            break;
        case 's':
            IDDefSwitch(static_cast<const ISwitchVectorProperty*>(vec), nullptr);
            break;
        case 't':
            IDDefText(static_cast<const ITextVectorProperty*>(vec), nullptr);
            break;
        case 'l':
            IDDefLight(static_cast<const ILightVectorProperty*>(vec), nullptr);
            break;
        case 'b':
            IDDefBLOB(static_cast<const IBLOBVectorProperty*>(vec), nullptr);
            break;
    }
}

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    // vsnprintf consumes a va_list, so the first attempt uses a copy and the original stays usable
    // for the second pass.
    va_copy(copy, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    // A 600-character result gives n = 600: the buffer gets 601 bytes for the terminator and is
    // then cut back to 600.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

}  // namespace zant

using zant::copyName;

void IUFillNumber(INumber* np, const char* name, const char* label, const char* format, double min,
                  double max, double step, double value) {
    copyName(np->name, name);
    copyName(np->label, label && *label ? label : name);
    copyName(np->format, format);
    np->min = min;
    np->max = max;
    np->step = step;
    np->value = value;
    np->aux0 = nullptr;
}

void IUFillSwitch(ISwitch* sp, const char* name, const char* label, ISState s) {
    copyName(sp->name, name);
    copyName(sp->label, label && *label ? label : name);
    sp->s = s;
    sp->aux = nullptr;
}

void IUFillText(IText* tp, const char* name, const char* label, const char* initialText) {
    copyName(tp->name, name);
    copyName(tp->label, label && *label ? label : name);
    // text is nulled first, so IUSaveText has no earlier pointer to free and simply stores a fresh
    // copy.
    tp->text = nullptr;
    tp->aux0 = nullptr;
    IUSaveText(tp, initialText ? initialText : "");
}

void IUFillLight(ILight* lp, const char* name, const char* label, IPState s) {
    copyName(lp->name, name);
    copyName(lp->label, label && *label ? label : name);
    lp->s = s;
    lp->aux = nullptr;
}

void IUFillBLOB(IBLOB* bp, const char* name, const char* label, const char* format) {
    copyName(bp->name, name);
    copyName(bp->label, label && *label ? label : name);
    copyName(bp->format, format);
    // A BLOB starts without data; IDSetBLOB sends bytes only after blob and bloblen are set.
    bp->blob = nullptr;
    bp->bloblen = 0;
    bp->size = 0;
    bp->aux0 = nullptr;
}

void IUFillNumberVector(INumberVectorProperty* v, INumber* np, int nnp, const char* dev, const char* name,
                        const char* label, const char* group, IPerm p, double timeout, IPState s) {
    zant::fillVectorHead(v, dev, name, label, group, s);
    v->p = p;
    v->timeout = timeout;
    v->np = np;
    v->nnp = nnp;
}

void IUFillSwitchVector(ISwitchVectorProperty* v, ISwitch* sp, int nsp, const char* dev, const char* name,
                        const char* label, const char* group, IPerm p, ISRule r, double timeout, IPState s) {
    zant::fillVectorHead(v, dev, name, label, group, s);
    v->p = p;
    v->r = r;
    v->timeout = timeout;
    v->sp = sp;
    v->nsp = nsp;
}

void IUFillTextVector(ITextVectorProperty* v, IText* tp, int ntp, const char* dev, const char* name,
                      const char* label, const char* group, IPerm p, double timeout, IPState s) {
    zant::fillVectorHead(v, dev, name, label, group, s);
    v->p = p;
    v->timeout = timeout;
    v->tp = tp;
    v->ntp = ntp;
}

void IUFillLightVector(ILightVectorProperty* v, ILight* lp, int nlp, const char* dev, const char* name,
                       const char* label, const char* group, IPState s) {
    zant::fillVectorHead(v, dev, name, label, group, s);
    v->lp = lp;
    v->nlp = nlp;
}

void IUFillBLOBVector(IBLOBVectorProperty* v, IBLOB* bp, int nbp, const char* dev, const char* name,
                      const char* label, const char* group, IPerm p, double timeout, IPState s) {
    zant::fillVectorHead(v, dev, name, label, group, s);
    v->p = p;
    v->timeout = timeout;
    v->bp = bp;
    v->nbp = nbp;
}

int IUUpdateNumber(INumberVectorProperty* nvp, double values[], char* names[], int n) {
    if (!nvp || n < 0 || (n > 0 && (!values || !names))) return -1;
    // First pass checks every name and value without changing anything, so one bad entry leaves
    // the whole vector unchanged.
    for (int i = 0; i < n; ++i) {
        INumber* np = IUFindNumber(nvp, names[i]);
        if (!np) {
            IDMessage(nvp->device, "%s has no element %s.", nvp->name, names[i] ? names[i] : "(null)");
            return -1;
        }
        // The range is checked only when min < max or the value is not finite. With min = max = 0,
        // a value of 5 is accepted and NaN is rejected.
        if ((!std::isfinite(values[i]) || np->min < np->max) &&
            !IUCheckNumberRange(nvp, np->name, values[i], np->min, np->max))
            return -1;
    }
    // Second pass applies the values; with a duplicate name, the last value wins.
    for (int i = 0; i < n; ++i) IUFindNumber(nvp, names[i])->value = values[i];
    return 0;
}

bool IUCheckNumberRange(const INumberVectorProperty* nvp, const char* element, double value, double min,
                        double max) {
    if (std::isfinite(value) && value >= min && value <= max) return true;
    // A rejected value is reported to the client through the vector's device.
    IDMessage(nvp ? nvp->device : nullptr, "Value %g of %s is outside its range [%g, %g].", value,
              element ? element : "(null)", min, max);
    return false;
}

int IUUpdateSwitch(ISwitchVectorProperty* svp, ISState* states, char* names[], int n) {
    if (!svp || n < 0 || (n > 0 && (!states || !names))) return -1;
    std::vector<ISState> result;
    // Changes are worked out on a copy of the current states and written back only when every
    // check has passed.
    for (int i = 0; svp->sp && i < svp->nsp; ++i) result.push_back(svp->sp[i].s);
    int requestedOn = -1, onCount = 0;
    for (int i = 0; i < n; ++i) {
        ISwitch* sp = IUFindSwitch(svp, names[i]);
        if (!sp || (states[i] != SWITCH_ON && states[i] != SWITCH_OFF)) {
            IDMessage(svp->device, "%s has no element %s.", svp->name, names[i] ? names[i] : "(null)");
            return -1;
        }
        if (states[i] == SWITCH_ON) {
            // Records the index of the last switch asked to turn on; onCount catches a request
            // that turns two on, even the same name twice.
            requestedOn = static_cast<int>(sp - svp->sp);
            ++onCount;
        }
    }
    if (svp->r != ISR_NOFMANY) {
        if (onCount > 1) {
            IDMessage(svp->device, "%s allows only one switch on.", svp->name);
            return -1;
        }
        // Turning one switch on turns every other switch off. A request with no switch on only
        // turns the named ones off and leaves the rest as they were.
        if (onCount == 1) {
            for (auto& s : result) s = SWITCH_OFF;
            result[static_cast<std::size_t>(requestedOn)] = SWITCH_ON;
        } else {
            for (int i = 0; i < n; ++i)
                result[static_cast<std::size_t>(IUFindSwitch(svp, names[i]) - svp->sp)] = SWITCH_OFF;
        }
        int on = 0;
        for (auto s : result) on += s == SWITCH_ON;
        // For one-of-many, the final state must have exactly one switch on. With A on, a request
        // that only turns A off leaves none on and is rejected.
        if (svp->r == ISR_1OFMANY && on != 1) {
            IDMessage(svp->device, "%s needs exactly one switch on.", svp->name);
            return -1;
        }
    } else {
        // Any-of-many applies each requested state as given.
        for (int i = 0; i < n; ++i)
            result[static_cast<std::size_t>(IUFindSwitch(svp, names[i]) - svp->sp)] = states[i];
    }
    for (std::size_t i = 0; i < result.size(); ++i) svp->sp[i].s = result[i];
    return 0;
}

int IUUpdateText(ITextVectorProperty* tvp, char* texts[], char* names[], int n) {
    if (!tvp || n < 0 || (n > 0 && (!texts || !names))) return -1;
    // Every name is checked before any text changes, so an unknown name leaves the vector
    // untouched.
    for (int i = 0; i < n; ++i) {
        if (!IUFindText(tvp, names[i])) {
            IDMessage(tvp->device, "%s has no element %s.", tvp->name, names[i] ? names[i] : "(null)");
            return -1;
        }
    }
    // A null text is stored as an empty string.
    for (int i = 0; i < n; ++i) IUSaveText(IUFindText(tvp, names[i]), texts[i] ? texts[i] : "");
    return 0;
}

namespace {
template <class E>
E* findIn(E* arr, int n, const char* name) {
    // A linear scan with strcmp that returns the first match; a null array or null name finds
    // nothing.
    if (!arr || !name) return nullptr;
    for (int i = 0; i < n; ++i)
        if (std::strcmp(arr[i].name, name) == 0) return &arr[i];
    return nullptr;
}
}  // namespace

INumber* IUFindNumber(const INumberVectorProperty* v, const char* name) {
    return v ? findIn(v->np, v->nnp, name) : nullptr;
}
ISwitch* IUFindSwitch(const ISwitchVectorProperty* v, const char* name) {
    return v ? findIn(v->sp, v->nsp, name) : nullptr;
}
IText* IUFindText(const ITextVectorProperty* v, const char* name) {
    return v ? findIn(v->tp, v->ntp, name) : nullptr;
}
ILight* IUFindLight(const ILightVectorProperty* v, const char* name) {
    return v ? findIn(v->lp, v->nlp, name) : nullptr;
}
IBLOB* IUFindBLOB(const IBLOBVectorProperty* v, const char* name) {
    return v ? findIn(v->bp, v->nbp, name) : nullptr;
}

// Returns the first switch that is on, or null when none is on.
ISwitch* IUFindOnSwitch(const ISwitchVectorProperty* v) {
    int i = IUFindOnSwitchIndex(v);
    return i < 0 ? nullptr : &v->sp[i];
}

int IUFindOnSwitchIndex(const ISwitchVectorProperty* v) {
    if (!v || !v->sp) return -1;
    for (int i = 0; i < v->nsp; ++i)
        if (v->sp[i].s == SWITCH_ON) return i;
    return -1;
}

void IUResetSwitch(ISwitchVectorProperty* v) {
    for (int i = 0; v && v->sp && i < v->nsp; ++i) v->sp[i].s = SWITCH_OFF;
}

void IUSaveText(IText* tp, const char* newtext) {
    if (!tp) return;
    const char* src = newtext ? newtext : "";
    const std::size_t len = std::strlen(src);
    char* copy = static_cast<char*>(std::malloc(len + 1));
    // The copy is made before the old text is freed, so newtext may point into tp->text itself.
    if (!copy) return;  // keep the old text rather than lose it
    std::memcpy(copy, src, len + 1);
    std::free(tp->text);
    tp->text = copy;
}

void IUFreeTexts(IText* tp, int ntp) {
    for (int i = 0; tp && i < ntp; ++i) {
        std::free(tp[i].text);
        // Pointers are nulled, so a second call, or a later IUSaveText, frees nothing twice.
        tp[i].text = nullptr;
    }
}

void IUUpdateMinMax(const INumberVectorProperty* nvp) {
    // Sends the whole definition again, now with the new limits, but only for a vector that is
    // currently defined.
    if (nvp && zant::isRegistered(nvp->device, nvp->name)) IDDefNumber(nvp, nullptr);
}

// Declares ap in the enclosing scope, so it can be used once per block; IDDelete puts it inside
// braces for that reason.
#define ZANT_VA(call)  \
    va_list ap;        \
    va_start(ap, fmt); \
    call;              \
    va_end(ap)

void IDDefNumber(const INumberVectorProperty* v, const char* fmt, ...) {
    ZANT_VA(zant::define('n', v, fmt, ap));
}
void IDDefSwitch(const ISwitchVectorProperty* v, const char* fmt, ...) {
    ZANT_VA(zant::define('s', v, fmt, ap));
}
void IDDefText(const ITextVectorProperty* v, const char* fmt, ...) {
    ZANT_VA(zant::define('t', v, fmt, ap));
}
void IDDefLight(const ILightVectorProperty* v, const char* fmt, ...) {
    ZANT_VA(zant::define('l', v, fmt, ap));
}
void IDDefBLOB(const IBLOBVectorProperty* v, const char* fmt, ...) {
    // Definitions never carry BLOB data; IDSetBLOB passes true to send it.
    ZANT_VA(zant::define('b', v, fmt, ap, false));
}
void IDSetNumber(const INumberVectorProperty* v, const char* fmt, ...) {
    ZANT_VA(zant::set('n', v, fmt, ap));
}
void IDSetSwitch(const ISwitchVectorProperty* v, const char* fmt, ...) {
    ZANT_VA(zant::set('s', v, fmt, ap));
}
void IDSetText(const ITextVectorProperty* v, const char* fmt, ...) {
    ZANT_VA(zant::set('t', v, fmt, ap));
}
void IDSetLight(const ILightVectorProperty* v, const char* fmt, ...) {
    ZANT_VA(zant::set('l', v, fmt, ap));
}
void IDSetBLOB(const IBLOBVectorProperty* v, const char* fmt, ...) {
    ZANT_VA(zant::set('b', v, fmt, ap, true));
}

void IDDelete(const char* dev, const char* name, const char* fmt, ...) {
    // Nothing is sent when dev is null or nothing is registered under it. A null name deletes the
    // whole device, and the p attribute is then left out.
    if (!dev || !zant::unregisterVector(dev, name)) return;
    zant::Event ev;
    ev.kind = zant::Event::Kind::Delete;
    ev.device = dev;
    ev.property = name ? name : "";
    ev.timestamp = zant::timestampNow();
    if (fmt) {
        ZANT_VA(ev.message = zant::vformat(fmt, ap));
    }
    zant::emit(ev);
}

void IDMessage(const char* dev, const char* fmt, ...) {
    if (!fmt) return;
    zant::Event ev;
    // No level tag is set, so the message goes only to the wire line (or the sink) and is not
    // copied to standard error.
    ev.kind = zant::Event::Kind::Message;
    ev.device = dev ? dev : "";
    ev.timestamp = zant::timestampNow();
    ZANT_VA(ev.message = zant::vformat(fmt, ap));
    zant::emit(ev);
}

void IDLog(const char* fmt, ...) {
    if (!fmt) return;
    std::string text;
    ZANT_VA(text = zant::vformat(fmt, ap));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    zant::logLine(text);
}
