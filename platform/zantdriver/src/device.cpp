// ZANT::DefaultDevice: standard properties, connect and disconnect, connection plug-ins,
// configuration save and replay, device timers.
#include "zant/device.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "configfile.h"
#include "dispatch.h"
#include "registry.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/timer.h"
#include "zant/wire.h"

namespace ZANT {

namespace {
// Null-safe comparison: a null on either side never matches.
bool is(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// The on element a switch request asks for, or null.
const char* requestedOn(ISState* states, char* names[], int n) {
    // Only the first element set to SWITCH_ON is returned.
    for (int i = 0; i < n; ++i)
        if (states[i] == SWITCH_ON) return names[i];
    return nullptr;
}

// The memstream buffer and length are valid only after fclose, so they are copied out and freed
// afterwards.
std::string captureItems(DefaultDevice& d) {
    char* buf = nullptr;
    std::size_t len = 0;
    FILE* fp = open_memstream(&buf, &len);
    if (!fp) return {};
    d.saveConfigItems(fp);
    std::fclose(fp);
    std::string s(buf ? buf : "", len);
    std::free(buf);
    return s;
}
}  // namespace

namespace {
// The devices by name, so a request for one property can take its device's lock.
struct Devices {
    std::mutex lock;
    std::map<std::string, DefaultDevice*> byName;  // guarded by lock
};
// Kept on the heap and never deleted. Device destructors that run during static destruction can
// then still call forgetDevice.
Devices& devices() {
    static Devices* d = new Devices;  // devices deleted by static destructors still leave it
    return *d;
}
// Removes every entry that points at this device, whatever its name. setDeviceName relies on this
// to drop the old name.
void forgetDevice(DefaultDevice* device) {
    std::lock_guard<std::mutex> lock(devices().lock);
    auto& map = devices().byName;
    for (auto it = map.begin(); it != map.end();) {
        if (it->second == device)
            it = map.erase(it);
        else
            ++it;
    }
}
}  // namespace

DefaultDevice::DefaultDevice() = default;

// The device is dropped from the name map first, so propertyLockOf can no longer reach it. Then
// pending timers are removed and each registered vector, along with the base vectors, is
// forgotten.
DefaultDevice::~DefaultDevice() {
    forgetDevice(this);
    for (const auto& t : timers_) IERmTimer(t.first);
    for (const Prop& p : props_) zant::forgetVector(p.vec);
    for (const void* v : {static_cast<const void*>(&ConnectionSP), static_cast<const void*>(&DriverInfoTP),
                          static_cast<const void*>(&DebugSP), static_cast<const void*>(&SimulationSP),
                          static_cast<const void*>(&ConfigProcessSP), static_cast<const void*>(&PollPeriodNP),
                          static_cast<const void*>(&ModeSP)})
        zant::forgetVector(v);
    IUFreeTexts(DriverInfoT, 4);
}

bool DefaultDevice::initProperties() {
    return true;
}
bool DefaultDevice::updateProperties() {
    return true;
}
bool DefaultDevice::ISSnoopDevice(XMLEle*) {
    return false;
}
void DefaultDevice::debugTriggered(bool) {}
void DefaultDevice::simulationTriggered(bool) {}
const char* DefaultDevice::getDriverName() {
    return me;
}
void DefaultDevice::TimerHit() {}

bool DefaultDevice::StartStreaming() {
    ZANT_LOG(getDeviceName(), Logger::DBG_ERROR, "Streaming is not supported.");
    return false;
}

bool DefaultDevice::StopStreaming() {
    ZANT_LOG(getDeviceName(), Logger::DBG_ERROR, "Streaming is not supported.");
    return false;
}

// Freezes the default name on first use. After that, getDefaultName is no longer asked.
void DefaultDevice::fixName() {
    if (!nameFixed_) setDeviceName(getDefaultName());
}

// Until the name is fixed, this returns the current default name, or "" if there is none.
const char* DefaultDevice::getDeviceName() {
    if (nameFixed_) return name_.c_str();
    const char* n = getDefaultName();
    return n ? n : "";
}

void DefaultDevice::setDeviceName(const char* name) {
    name_ = name ? name : "";
    // Cut to MAXNAME-1 characters so that it fits in the property structures' fixed name buffers.
    if (name_.size() > MAXNAME - 1) name_.resize(MAXNAME - 1);
    nameFixed_ = true;
    forgetDevice(this);
    std::lock_guard<std::mutex> lock(devices().lock);
    devices().byName[name_] = this;
}

void DefaultDevice::setDefaultPollingPeriod(uint32_t ms) {
    pollingPeriod = ms;
    PollPeriodN[0].value = ms;
}

bool DefaultDevice::isSimulation() const {
    return SimulationS[0].s == SWITCH_ON;
}
bool DefaultDevice::isDebug() const {
    return DebugS[0].s == SWITCH_ON;
}

void DefaultDevice::setVersion(uint16_t major, uint16_t minor) {
    major_ = major;
    minor_ = minor;
    syncDriverInfo();
}

void DefaultDevice::setDriverInterface(uint32_t value) {
    interface_ = value;
    syncDriverInfo();
}

// Before the first ISGetProperties has filled DriverInfoTP there is nothing to update.
// defineBaseProperties will then fill in the values.
void DefaultDevice::syncDriverInfo() {
    if (!initialized_) return;
    IUSaveText(&DriverInfoT[0], getDriverName());
    IUSaveText(&DriverInfoT[1], me);
    IUSaveText(&DriverInfoT[2], (std::to_string(major_) + "." + std::to_string(minor_)).c_str());
    IUSaveText(&DriverInfoT[3], std::to_string(interface_).c_str());
    IDSetText(&DriverInfoTP, nullptr);
}

void DefaultDevice::addAuxControls() {
    auxControls_ = true;
}

void DefaultDevice::fillBaseProperties() {
    const char* dev = name_.c_str();
    IUFillSwitch(&ConnectionS[0], "CONNECT", "Connect", SWITCH_OFF);
    IUFillSwitch(&ConnectionS[1], "DISCONNECT", "Disconnect", SWITCH_ON);
    IUFillSwitchVector(&ConnectionSP, ConnectionS, 2, dev, "CONNECTION", "Connection", MAIN_CONTROL_TAB,
                       IP_RW, ISR_1OFMANY, 60, STATE_IDLE);
    IUFillText(&DriverInfoT[0], "DRIVER_NAME", "Name", "");
    IUFillText(&DriverInfoT[1], "DRIVER_EXEC", "Exec", "");
    IUFillText(&DriverInfoT[2], "DRIVER_VERSION", "Version", "");
    IUFillText(&DriverInfoT[3], "DRIVER_INTERFACE", "Interface", "");
    IUFillTextVector(&DriverInfoTP, DriverInfoT, 4, dev, "DRIVER_INFO", "Driver Info", CONNECTION_TAB, IP_RO,
                     60, STATE_IDLE);
    IUFillSwitch(&DebugS[0], "ENABLE", "Enable", SWITCH_OFF);
    IUFillSwitch(&DebugS[1], "DISABLE", "Disable", SWITCH_ON);
    IUFillSwitchVector(&DebugSP, DebugS, 2, dev, "DEBUG", "Debug", OPTIONS_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
    IUFillSwitch(&SimulationS[0], "ENABLE", "Enable", SWITCH_OFF);
    IUFillSwitch(&SimulationS[1], "DISABLE", "Disable", SWITCH_ON);
    IUFillSwitchVector(&SimulationSP, SimulationS, 2, dev, "SIMULATION", "Simulation", OPTIONS_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);
    IUFillSwitch(&ConfigProcessS[0], "CONFIG_LOAD", "Load", SWITCH_OFF);
    IUFillSwitch(&ConfigProcessS[1], "CONFIG_SAVE", "Save", SWITCH_OFF);
    IUFillSwitchVector(&ConfigProcessSP, ConfigProcessS, 2, dev, "CONFIG_PROCESS", "Configuration",
                       OPTIONS_TAB, IP_RW, ISR_ATMOST1, 0, STATE_IDLE);
    // Range 10 to 600000 ms in steps of 10. It starts at the current polling period, so an earlier
    // setDefaultPollingPeriod applies.
    IUFillNumber(&PollPeriodN[0], "PERIOD_MS", "Period (ms)", "%.f", 10, 600000, 10, pollingPeriod);
    IUFillNumberVector(&PollPeriodNP, PollPeriodN, 1, dev, "POLLING_PERIOD", "Polling", OPTIONS_TAB, IP_RW, 0,
                       STATE_IDLE);
}

void DefaultDevice::defineBaseProperties() {
    defineSwitch(&ConnectionSP);
    IUSaveText(&DriverInfoT[0], getDriverName());
    IUSaveText(&DriverInfoT[1], me);
    IUSaveText(&DriverInfoT[2], (std::to_string(major_) + "." + std::to_string(minor_)).c_str());
    IUSaveText(&DriverInfoT[3], std::to_string(interface_).c_str());
    defineText(&DriverInfoTP);
    if (auxControls_) {
        defineSwitch(&DebugSP);
        defineSwitch(&SimulationSP);
        defineSwitch(&ConfigProcessSP);
        PollPeriodN[0].value = pollingPeriod;
        defineNumber(&PollPeriodNP);
    }
    // The mode selector exists only when there is more than one connection to choose from. Its
    // elements are rebuilt from connections_, with the active one On.
    if (connections_.size() > 1) {
        ModeS.resize(connections_.size());
        for (std::size_t i = 0; i < connections_.size(); ++i)
            IUFillSwitch(&ModeS[i], connections_[i]->name(), connections_[i]->label(),
                         connections_[i] == active_ ? SWITCH_ON : SWITCH_OFF);
        IUFillSwitchVector(&ModeSP, ModeS.data(), static_cast<int>(ModeS.size()), name_.c_str(),
                           "CONNECTION_MODE", "Connection Mode", CONNECTION_TAB, IP_RW, ISR_1OFMANY, 60,
                           STATE_IDLE);
        defineSwitch(&ModeSP);
    }
    // Lets the active connection define its own properties after the base ones.
    if (active_) active_->activate();
}

// The first call fills and defines everything, then replays only the connection settings, and
// returns. Each later call re-sends all recorded vectors. Requests for another device are ignored.
void DefaultDevice::ISGetProperties(const char* dev) {
    fixName();
    if (dev && !is(dev, name_.c_str())) return;
    if (!initialized_) {
        initialized_ = true;
        fillBaseProperties();
        initProperties();
        defineBaseProperties();
        // Connection settings take effect before anyone can connect.
        std::unique_ptr<XMLEle> root;
        std::string error;
        switch (zant::readConfigFile(zant::configPath(name_), root, error)) {
            case zant::ConfigRead::Ok:
                // CONNECTION_MODE comes first, so the later replay reaches the settings of the
                // connection it selects.
                replay(*root, "CONNECTION_MODE", Replay::ConnectionSettings);
                replay(*root, nullptr, Replay::ConnectionSettings);
                break;
            case zant::ConfigRead::Corrupt:
                ZANT_LOG(name_.c_str(), Logger::DBG_WARNING,
                         "Configuration file %s is unreadable (%s); using defaults.",
                         zant::configPath(name_).c_str(), error.c_str());
                break;
            case zant::ConfigRead::Missing:
                break;
        }
        return;
    }
    // Iterates over a copy so the loop does not depend on props_ staying unchanged while vectors
    // are sent.
    const std::vector<Prop> all = props_;
    std::lock_guard<std::recursive_mutex> lock(propertyLock_);
    for (const Prop& p : all) zant::defineVector(p.type, p.vec);
}

bool DefaultDevice::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    fixName();
    if (!is(dev, name_.c_str()) || !name) return false;
    if (is(name, ConnectionSP.name)) {
        // If a switch is On, it decides. Otherwise, a request that turns CONNECT Off disconnects:
        // CONNECT=Off on its own gives want=false. A request that changes nothing just re-sends
        // the current state.
        const char* on = requestedOn(states, names, n);
        bool want = connected_;
        if (is(on, "CONNECT"))
            want = true;
        else if (is(on, "DISCONNECT"))
            want = false;
        else
            for (int i = 0; i < n; ++i)
                if (is(names[i], "CONNECT") && states[i] == SWITCH_OFF) want = false;
        if (want && !connected_)
            connectRequested();
        else if (!want && connected_)
            disconnectRequested();
        else
            IDSetSwitch(&ConnectionSP, nullptr);
        return true;
    }
    if (is(name, DebugSP.name)) {
        if (IUUpdateSwitch(&DebugSP, states, names, n) < 0) {
            DebugSP.s = STATE_ALERT;
            IDSetSwitch(&DebugSP, nullptr);
            return false;
        }
        const bool on = isDebug();
        Logger::getInstance().setDebug(on);
        DebugSP.s = STATE_OK;
        IDSetSwitch(&DebugSP, nullptr);
        debugTriggered(on);
        return true;
    }
    if (is(name, SimulationSP.name)) {
        if (connected_) {
            IDSetSwitch(&SimulationSP, "Disconnect before changing the simulation mode.");
            return false;
        }
        if (IUUpdateSwitch(&SimulationSP, states, names, n) < 0) {
            SimulationSP.s = STATE_ALERT;
            IDSetSwitch(&SimulationSP, nullptr);
            return false;
        }
        SimulationSP.s = STATE_OK;
        IDSetSwitch(&SimulationSP, isSimulation() ? "Simulation is on." : "Simulation is off.");
        simulationTriggered(isSimulation());
        return true;
    }
    // A one-shot action. The switch is reset after loading or saving, so it never stays On. A
    // request with neither element On reports OK.
    if (is(name, ConfigProcessSP.name)) {
        const char* on = requestedOn(states, names, n);
        bool ok = true;
        if (is(on, "CONFIG_LOAD"))
            ok = loadConfig(false, nullptr);
        else if (is(on, "CONFIG_SAVE"))
            ok = saveConfig(false, nullptr);
        IUResetSwitch(&ConfigProcessSP);
        ConfigProcessSP.s = ok ? STATE_OK : STATE_ALERT;
        IDSetSwitch(&ConfigProcessSP, nullptr);
        return ok;
    }
    if (is(name, ModeSP.name) && !ModeS.empty()) {
        if (connected_) {
            IDSetSwitch(&ModeSP, "Disconnect before changing the connection mode.");
            return false;
        }
        if (IUUpdateSwitch(&ModeSP, states, names, n) < 0) {
            ModeSP.s = STATE_ALERT;
            IDSetSwitch(&ModeSP, nullptr);
            return false;
        }
        // After a successful update of this 1-of-many vector, the On index selects the entry in
        // connections_. Switching calls deactivate on the old connection and activate on the new
        // one.
        const int i = IUFindOnSwitchIndex(&ModeSP);
        setActiveConnection(connections_[static_cast<std::size_t>(i)], true);
        ModeSP.s = STATE_OK;
        IDSetSwitch(&ModeSP, nullptr);
        return true;
    }
    return active_ && active_->ISNewSwitch(dev, name, states, names, n);
}

bool DefaultDevice::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    fixName();
    if (!is(dev, name_.c_str()) || !name) return false;
    if (is(name, PollPeriodNP.name)) {
        if (IUUpdateNumber(&PollPeriodNP, values, names, n) < 0) {
            PollPeriodNP.s = STATE_ALERT;
            IDSetNumber(&PollPeriodNP, nullptr);
            return false;
        }
        pollingPeriod = static_cast<uint32_t>(PollPeriodN[0].value);
        PollPeriodNP.s = STATE_OK;
        IDSetNumber(&PollPeriodNP, nullptr);
        return true;
    }
    return active_ && active_->ISNewNumber(dev, name, values, names, n);
}

bool DefaultDevice::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    fixName();
    if (!is(dev, name_.c_str()) || !name) return false;
    return active_ && active_->ISNewText(dev, name, texts, names, n);
}

bool DefaultDevice::ISNewBLOB(const char*, const char*, int[], int[], char*[], char*[], char*[], int) {
    fixName();
    return false;
}

// The file is read before Connect, and all other properties are replayed only after
// updateProperties. Properties defined on connecting exist by then, which matters because replay
// skips names that findProp cannot find.
void DefaultDevice::connectRequested() {
    // Replay from the file as it stands now, so values the connect itself saves are not
    // written back over the device.
    std::unique_ptr<XMLEle> snapshot;
    std::string error;
    if (zant::readConfigFile(zant::configPath(name_), snapshot, error) == zant::ConfigRead::Corrupt) {
        ZANT_LOG(name_.c_str(), Logger::DBG_WARNING,
                 "Configuration file %s is unreadable (%s); using defaults.", zant::configPath(name_).c_str(),
                 error.c_str());
    }
    if (!Connect()) {
        connected_ = false;
        ConnectionS[0].s = SWITCH_OFF;
        ConnectionS[1].s = SWITCH_ON;
        ConnectionSP.s = STATE_ALERT;
        IDSetSwitch(&ConnectionSP, "Connecting %s failed.", name_.c_str());
        return;
    }
    connected_ = true;
    ConnectionS[0].s = SWITCH_ON;
    ConnectionS[1].s = SWITCH_OFF;
    ConnectionSP.s = STATE_OK;
    IDSetSwitch(&ConnectionSP, nullptr);
    updateProperties();
    // Connection settings are left out; ISGetProperties has already applied them.
    if (snapshot) replay(*snapshot, nullptr, Replay::Others);
}

void DefaultDevice::disconnectRequested() {
    Disconnect();
    connected_ = false;
    ConnectionS[0].s = SWITCH_OFF;
    ConnectionS[1].s = SWITCH_ON;
    ConnectionSP.s = STATE_IDLE;
    IDSetSwitch(&ConnectionSP, nullptr);
    updateProperties();
}

bool DefaultDevice::Connect() {
    return active_ ? active_->Connect() : true;
}

bool DefaultDevice::Disconnect() {
    if (active_) active_->Disconnect();
    return true;
}

// Deduplicated by address, so defining the same vector again does not list it twice.
void DefaultDevice::defineProp(char type, void* vec) {
    bool known = false;
    for (const Prop& p : props_) known = known || p.vec == vec;
    if (!known) props_.push_back({type, vec});
}

void DefaultDevice::defineNumber(INumberVectorProperty* v) {
    defineProp('n', v);
    IDDefNumber(v, nullptr);
}
void DefaultDevice::defineSwitch(ISwitchVectorProperty* v) {
    defineProp('s', v);
    IDDefSwitch(v, nullptr);
}
void DefaultDevice::defineText(ITextVectorProperty* v) {
    defineProp('t', v);
    IDDefText(v, nullptr);
}
void DefaultDevice::defineLight(ILightVectorProperty* v) {
    defineProp('l', v);
    IDDefLight(v, nullptr);
}
void DefaultDevice::defineBLOB(IBLOBVectorProperty* v) {
    defineProp('b', v);
    IDDefBLOB(v, nullptr);
}

DefaultDevice::Prop* DefaultDevice::findProp(const char* name) {
    for (Prop& p : props_) {
        // Every vector type starts with device[], name[] in the same layout.
        const char* n = nullptr;
        switch (p.type) {
            case 'n':
                n = static_cast<INumberVectorProperty*>(p.vec)->name;
                break;
            case 's':
                n = static_cast<ISwitchVectorProperty*>(p.vec)->name;
                break;
            case 't':
                n = static_cast<ITextVectorProperty*>(p.vec)->name;
                break;
            case 'l':
                n = static_cast<ILightVectorProperty*>(p.vec)->name;
                break;
            case 'b':
                n = static_cast<IBLOBVectorProperty*>(p.vec)->name;
                break;
        }
        if (is(n, name)) return &p;
    }
    return nullptr;
}

bool DefaultDevice::deleteProperty(const char* propertyName) {
    fixName();
    Prop* p = propertyName ? findProp(propertyName) : nullptr;
    if (!p) return false;
    // Turns the found pointer into an index to erase that entry. The pointer is not used after the
    // erase.
    props_.erase(props_.begin() + (p - props_.data()));
    IDDelete(name_.c_str(), propertyName, nullptr);
    return true;
}

void DefaultDevice::registerConnection(Connection::Interface* connection) {
    if (!connection) return;
    connections_.push_back(connection);
    // The first connection registered becomes the active one.
    if (!active_) active_ = connection;
}

// With define false, only the pointer changes; neither connection is told.
void DefaultDevice::setActiveConnection(Connection::Interface* c, bool define) {
    if (c == active_) return;
    if (active_ && define) active_->deactivate();
    active_ = c;
    if (active_ && define) active_->activate();
}

bool DefaultDevice::isConnectionSetting(const char* name) const {
    if (is(name, "CONNECTION_MODE") || is(name, "SIMULATION")) return true;
    for (const auto* c : connections_)
        if (c->ownsProperty(name)) return true;
    return false;
}

bool DefaultDevice::saveConfigItems(FILE* fp) {
    if (connections_.size() > 1 && !ModeS.empty()) IUSaveConfigSwitch(fp, &ModeSP);
    if (active_) active_->saveConfigItems(fp);
    if (auxControls_) {
        IUSaveConfigSwitch(fp, &DebugSP);
        IUSaveConfigNumber(fp, &PollPeriodNP);
    }
    return true;
}

// Applies each saved newn/news/newt entry through the matching ISNew handler, as a client request
// would. An entry is skipped when its name is not defined now, is read-only, or fails the Replay
// filter. Returns true only if at least one entry was applied and all of them succeeded. An empty
// file therefore gives false.
bool DefaultDevice::replay(const XMLEle& root, const char* only, Replay which) {
    bool any = false, ok = true;
    for (const auto& c : root.children) {
        const std::string& t = c->tag;
        if (t != "newn" && t != "news" && t != "newt") continue;
        const char* p = c->attr("p");
        if (!p || (only && !is(p, only))) continue;
        // A file asking for a load, save or reset while it is being loaded would replay itself
        // without end; the program never writes that entry, a hand-edited file may.
        if (is(p, ConfigProcessSP.name)) continue;
        const bool setting = isConnectionSetting(p);
        if ((which == Replay::ConnectionSettings && !setting) || (which == Replay::Others && setting))
            continue;
        Prop* prop = findProp(p);
        // The fourth character of the tag names the type: "news"[3] is 's', and this must equal
        // the recorded type.
        if (!prop || prop->type != t[3]) continue;  // not defined now
        zant::Registered reg{prop->type, prop->vec};
        if (reg.perm() == IP_RO) continue;
        zant::NewValues v;
        std::string why;
        if (!zant::collectValues(*c, prop->type, v, why)) {
            ZANT_LOG(name_.c_str(), Logger::DBG_WARNING, "Saved %s is unreadable (%s).", p, why.c_str());
            ok = false;
            continue;
        }
        bool handled = false;
        switch (prop->type) {
            case 'n':
                handled = ISNewNumber(name_.c_str(), p, v.numbers.data(), v.namePtrs.data(), v.count());
                break;
            case 's':
                handled = ISNewSwitch(name_.c_str(), p, v.states.data(), v.namePtrs.data(), v.count());
                break;
            case 't':
                handled = ISNewText(name_.c_str(), p, v.textPtrs.data(), v.namePtrs.data(), v.count());
                break;
        }
        any = true;
        ok = ok && handled;
    }
    return any && ok;
}

bool DefaultDevice::loadConfig(bool silent, const char* property) {
    fixName();
    const std::string path = zant::configPath(name_);
    std::unique_ptr<XMLEle> root;
    std::string error;
    switch (zant::readConfigFile(path, root, error)) {
        case zant::ConfigRead::Missing:
            if (!silent)
                ZANT_LOG(name_.c_str(), Logger::DBG_SESSION, "No saved configuration in %s.", path.c_str());
            return false;
        case zant::ConfigRead::Corrupt:
            ZANT_LOG(name_.c_str(), Logger::DBG_WARNING,
                     "Configuration file %s is unreadable (%s); using defaults.", path.c_str(),
                     error.c_str());
            return false;
        case zant::ConfigRead::Ok:
            break;
    }
    // When connected and no single property is asked for, connection settings are left out and
    // everything else is applied.
    const bool ok = replay(*root, property, property || !connected_ ? Replay::All : Replay::Others);
    if (!silent) {
        if (ok)
            ZANT_LOG(name_.c_str(), Logger::DBG_SESSION, "Configuration loaded from %s.", path.c_str());
        else
            ZANT_LOG(name_.c_str(), Logger::DBG_WARNING, "Configuration from %s was not fully applied.",
                     path.c_str());
    }
    return ok;
}

// Without a property, the file is rewritten with the current items. With one, that property's line
// is rendered and merged into the old file's lines. If the old file was corrupt, it is moved aside
// and only this line is written.
bool DefaultDevice::saveConfig(bool silent, const char* property) {
    fixName();
    const std::string path = zant::configPath(name_);
    std::string error;
    if (!zant::ensureConfigFolder(error)) {
        ZANT_LOG(name_.c_str(), Logger::DBG_ERROR, "Saving the configuration failed: %s", error.c_str());
        return false;
    }
    const std::string items = captureItems(*this);
    std::unique_ptr<XMLEle> old;
    std::string oldError;
    const zant::ConfigRead oldState = zant::readConfigFile(path, old, oldError);
    if (oldState == zant::ConfigRead::Corrupt) {
        ZANT_LOG(name_.c_str(), Logger::DBG_WARNING, "Configuration file %s is unreadable (%s); moved aside.",
                 path.c_str(), oldError.c_str());
        zant::moveAside(path);
    }
    const std::string open = "<cfg d=\"" + zant::wire::escape(name_) + "\">\n";
    std::string content;
    if (!property) {
        content = open + items + "</cfg>\n";
    } else {
        std::string parseError;
        auto fresh = zant::parseXml(open + items + "</cfg>\n", parseError);
        const XMLEle* item = nullptr;
        if (fresh)
            for (const auto& c : fresh->children)
                if (is(c->attr("p"), property)) item = c.get();
        std::string itemLine;
        if (item) {
            itemLine = zant::toXmlLine(*item);
        } else if (Prop* p = findProp(property)) {
            char* buf = nullptr;
            std::size_t len = 0;
            FILE* fp = open_memstream(&buf, &len);
            if (fp) {
                if (p->type == 'n') IUSaveConfigNumber(fp, static_cast<INumberVectorProperty*>(p->vec));
                if (p->type == 's') IUSaveConfigSwitch(fp, static_cast<ISwitchVectorProperty*>(p->vec));
                if (p->type == 't') IUSaveConfigText(fp, static_cast<ITextVectorProperty*>(p->vec));
                std::fclose(fp);
                itemLine.assign(buf ? buf : "", len);
                std::free(buf);
                while (!itemLine.empty() && itemLine.back() == '\n') itemLine.pop_back();
            }
        }
        if (itemLine.empty()) {
            if (!silent) ZANT_LOG(name_.c_str(), Logger::DBG_WARNING, "%s has nothing to save.", property);
            return false;
        }
        content = open;
        bool replaced = false;
        if (oldState == zant::ConfigRead::Ok) {
            // The first old line for this property is replaced and any later duplicates are
            // dropped. Every other line is kept in file order. A property not yet in the file is
            // appended.
            for (const auto& c : old->children) {
                if (is(c->attr("p"), property)) {
                    if (!replaced) content += itemLine + "\n";
                    replaced = true;
                } else {
                    content += zant::toXmlLine(*c) + "\n";
                }
            }
        }
        if (!replaced) content += itemLine + "\n";
        content += "</cfg>\n";
    }
    if (!zant::writeFileAtomic(path, content, error)) {
        ZANT_LOG(name_.c_str(), Logger::DBG_ERROR, "Saving the configuration failed: %s", error.c_str());
        return false;
    }
    if (!silent) ZANT_LOG(name_.c_str(), Logger::DBG_SESSION, "Configuration saved to %s.", path.c_str());
    return true;
}

void DefaultDevice::timerThunk(void* ticket) {
    auto* t = static_cast<TimerTicket*>(ticket);
    DefaultDevice* d = t->device;
    // The device pointer is read before this erase because the erase frees `t`.
    d->timers_.erase(t->id);  // frees the ticket; TimerHit may arm the next one
    d->fixName();
    d->TimerHit();
}

// The ticket lives in timers_, keyed by timer id, until the timer fires or is removed. Its address
// stays stable because the map owns it through a unique_ptr.
int DefaultDevice::SetTimer(uint32_t ms) {
    auto ticket = std::make_unique<TimerTicket>(TimerTicket{this, 0});
    const int id = IEAddTimer(static_cast<int>(ms), &DefaultDevice::timerThunk, ticket.get());
    ticket->id = id;
    timers_[id] = std::move(ticket);
    return id;
}

void DefaultDevice::RemoveTimer(int id) {
    IERmTimer(id);
    timers_.erase(id);
}

}  // namespace ZANT

namespace zant {

// Returns null for a name no device has registered. The returned lock belongs to the device and
// lives as long as the device does.
std::recursive_mutex* propertyLockOf(const std::string& dev) {
    std::lock_guard<std::mutex> lock(ZANT::devices().lock);
    auto& map = ZANT::devices().byName;
    auto it = map.find(dev);
    return it == map.end() ? nullptr : &it->second->propertyLock();
}

}  // namespace zant
