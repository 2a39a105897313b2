// The example thermometer driver and its entry functions.
#include "thermometer.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "thermoprotocol.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/timer.h"
#include "zant/tty.h"

namespace {
constexpr double SIMULATED_CELSIUS = 20.0;

// A null on either side compares unequal, so a call with no device or property name never matches.
bool is(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}
}  // namespace

// Both connections share one handshake, so serial and TCP are checked the same way before the
// device counts as connected.
Thermometer::Thermometer() : serial_(this), tcp_(this) {
    serial_.registerHandshake([this] { return handshake(); });
    tcp_.registerHandshake([this] { return handshake(); });
    registerConnection(&serial_);
    registerConnection(&tcp_);
    setVersion(1, 0);
}

Thermometer::~Thermometer() {
    IDLog("Zant Thermometer driver shutting down.");
}

bool Thermometer::initProperties() {
    const char* dev = getDeviceName();
    // Temperature runs from -100 to 200 with step 0; it is read-only and only the poll in TimerHit
    // changes it.
    IUFillNumber(&temperatureN_[0], "VALUE", "Temperature (C)", "%.2f", -100, 200, 0, 0);
    IUFillNumberVector(&temperatureNP_, temperatureN_, 1, dev, "TEMPERATURE", "Temperature", MAIN_CONTROL_TAB,
                       IP_RO, 0, STATE_IDLE);
    // The offset is limited to -10..10 in steps of 0.01 and is added to every raw reading.
    IUFillNumber(&offsetN_[0], "VALUE", "Offset (C)", "%.2f", -10, 10, 0.01, 0);
    IUFillNumberVector(&offsetNP_, offsetN_, 1, dev, "OFFSET", "Calibration", MAIN_CONTROL_TAB, IP_RW, 0,
                       STATE_IDLE);
    IUFillSwitch(&heaterS_[0], "ON", "On", SWITCH_OFF);
    // One-of-many with OFF set, so the heater starts off and exactly one of the two switches is
    // on.
    IUFillSwitch(&heaterS_[1], "OFF", "Off", SWITCH_ON);
    IUFillSwitchVector(&heaterSP_, heaterS_, 2, dev, "HEATER", "Heater", MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY,
                       0, STATE_IDLE);
    IUFillSwitch(&dumpS_[0], "DUMP", "Fetch log", SWITCH_OFF);
    IUFillSwitchVector(&dumpSP_, dumpS_, 1, dev, "DUMP_LOG", "Data log", MAIN_CONTROL_TAB, IP_RW, ISR_ATMOST1,
                       0, STATE_IDLE);
    IUFillBLOB(&logB_[0], "DATA", "Log", ".bin");
    IUFillBLOBVector(&logBP_, logB_, 1, dev, "LOG", "Data log", MAIN_CONTROL_TAB, IP_RO, 0, STATE_IDLE);
    addAuxControls();
    return true;
}

bool Thermometer::updateProperties() {
    // On connect the five properties are defined and polling starts; on disconnect the timer is
    // removed first so TimerHit cannot fire for a device whose properties are gone.
    if (isConnected()) {
        defineNumber(&temperatureNP_);
        defineNumber(&offsetNP_);
        defineSwitch(&heaterSP_);
        defineSwitch(&dumpSP_);
        defineBLOB(&logBP_);
        pollTimer_ = SetTimer(pollingPeriod);
    } else {
        if (pollTimer_) RemoveTimer(pollTimer_);
        pollTimer_ = 0;
        // Properties are deleted by name, so these strings must match the names given in
        // initProperties.
        for (const char* name : {"TEMPERATURE", "OFFSET", "HEATER", "DUMP_LOG", "LOG"}) deleteProperty(name);
    }
    return true;
}

int Thermometer::port() const {
    const auto* c = getActiveConnection();
    // -1 when no connection is active; exchange and fetchLog pass it straight to the tty calls.
    return c ? c->descriptor() : -1;
}

template <std::size_t N>
bool Thermometer::exchange(const char* command, char (&reply)[N]) {
    const int fd = port();
    int n = 0;
    // Each step runs only while the previous one returned 0, so rc holds the first failure: drain,
    // then write, then read up to thermo::STOP.
    int rc = tty_drain_input(fd);
    if (rc == 0) rc = tty_write_string(fd, command, &n);
    if (rc == 0) rc = tty_read_section(fd, reply, thermo::STOP, thermo::TIMEOUT_S, &n);
    if (rc != 0) {
        char why[128];
        tty_error_msg(rc, why, sizeof why);
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "Command %s failed: %s", command, why);
        return false;
    }
    // n counts the stop byte, so "+21.50#" read with n = 7 becomes "+21.50"; with n = 0 the reply
    // becomes empty.
    reply[n > 0 ? n - 1 : 0] = '\0';  // drop the stop byte
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_DEBUG, "%s -> %s", command, reply);
    return true;
}

bool Thermometer::handshake() {
    // In simulation no command is sent, so any connection passes.
    if (isSimulation()) return true;
    char reply[32];
    if (!exchange(thermo::CMD_IDENT, reply)) return false;
    // The stop byte was stripped from the reply, so only the first strlen - 1 bytes are compared:
    // the 7 bytes before '#' in "ZTHERMO#".
    if (std::strncmp(reply, thermo::IDENT_REPLY, std::strlen(thermo::IDENT_REPLY) - 1) != 0) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "Not a thermometer: it answered '%s'.", reply);
        return false;
    }
    return true;
}

// Gets its value from one CMD_TEMPERATURE exchange, or the fixed 20.0 in simulation; false leaves
// the caller to mark the property Alert.
bool Thermometer::readTemperature(double& celsius) {
    if (isSimulation()) {
        celsius = SIMULATED_CELSIUS;
        return true;
    }
    char reply[32];
    if (!exchange(thermo::CMD_TEMPERATURE, reply)) return false;
    char* end = nullptr;
    celsius = std::strtod(reply, &end);
    // The whole reply must parse: "+21.50" gives 21.5, while "" (end == reply) or "+21.50x"
    // (trailing byte) are rejected.
    if (end == reply || *end) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "Unreadable temperature '%s'.", reply);
        return false;
    }
    return true;
}

void Thermometer::TimerHit() {
    // The timer that fired is spent, so its id is cleared before anything else; otherwise a later
    // disconnect would try to remove it.
    pollTimer_ = 0;
    if (!isConnected()) return;
    double celsius = 0;
    if (readTemperature(celsius)) {
        // The shown value is the raw reading plus the offset, e.g. 21.5 + (-0.30) = 21.20; on a
        // failed read the old value stays and only the state turns Alert.
        temperatureN_[0].value = celsius + offsetN_[0].value;
        temperatureNP_.s = STATE_OK;
    } else {
        temperatureNP_.s = STATE_ALERT;
    }
    IDSetNumber(&temperatureNP_, nullptr);
    // The next poll is armed only while connected, so polling stops by itself after a disconnect.
    pollTimer_ = SetTimer(pollingPeriod);
}

bool Thermometer::fetchLog() {
    // The simulated log is the three bytes "sim".
    if (isSimulation()) {
        log_.assign({'s', 'i', 'm'});
        return true;
    }
    char header[16];
    // The reply to CMD_DUMP_LOG is a decimal size ended by '#', followed by that many raw bytes
    // read directly from the port.
    if (!exchange(thermo::CMD_DUMP_LOG, header)) return false;
    char* end = nullptr;
    const long size = std::strtol(header, &end, 10);
    // The size must be a whole decimal number from 0 to MAX_LOG_BYTES (1 << 20 = 1048576 bytes);
    // anything else fails before any allocation.
    if (end == header || *end || size < 0 || size > thermo::MAX_LOG_BYTES) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "Bad log size '%s'.", header);
        return false;
    }
    log_.assign(static_cast<std::size_t>(size), '\0');
    int n = 0;
    // A size of 0 skips the read and leaves log_ empty.
    const int rc = size ? tty_read(port(), log_.data(), static_cast<int>(size), thermo::TIMEOUT_S, &n) : 0;
    if (rc != 0) {
        char why[128];
        tty_error_msg(rc, why, sizeof why);
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "Reading the log failed after %d of %ld bytes: %s",
                 n, size, why);
        return false;
    }
    return true;
}

bool Thermometer::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (is(dev, getDeviceName()) && is(name, offsetNP_.name)) {
        // A negative result leaves the property Alert and sends it; otherwise the new offset is
        // stored and takes effect at the next poll.
        if (IUUpdateNumber(&offsetNP_, values, names, n) < 0) {
            offsetNP_.s = STATE_ALERT;
            IDSetNumber(&offsetNP_, nullptr);
            return false;
        }
        offsetNP_.s = STATE_OK;
        IDSetNumber(&offsetNP_, nullptr);
        return true;
    }
    return DefaultDevice::ISNewNumber(dev, name, values, names, n);
}

bool Thermometer::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (is(dev, getDeviceName()) && is(name, heaterSP_.name)) {
        // The previous switch states are kept so a failed or refused command can put them back
        // before Alert is sent.
        ISState before[2] = {heaterS_[0].s, heaterS_[1].s};
        if (IUUpdateSwitch(&heaterSP_, states, names, n) < 0) return false;
        const bool on = heaterS_[0].s == SWITCH_ON;
        // Preset to "1" so that in simulation, where no exchange runs, the check below accepts the
        // command.
        char reply[8] = "1";
        if (!isSimulation() && !exchange(on ? thermo::CMD_HEATER_ON : thermo::CMD_HEATER_OFF, reply)) {
            heaterS_[0].s = before[0];
            heaterS_[1].s = before[1];
            heaterSP_.s = STATE_ALERT;
            IDSetSwitch(&heaterSP_, "Heater command failed.");
            return false;
        }
        // Any reply other than "1" counts as refused; the protocol uses "0" for that.
        if (std::strcmp(reply, "1") != 0) {
            heaterS_[0].s = before[0];
            heaterS_[1].s = before[1];
            heaterSP_.s = STATE_ALERT;
            IDSetSwitch(&heaterSP_, "The thermometer refused the heater command.");
            return false;
        }
        heaterSP_.s = STATE_OK;
        IDSetSwitch(&heaterSP_, "Heater %s.", on ? "on" : "off");
        return true;
    }
    if (is(dev, getDeviceName()) && is(name, dumpSP_.name)) {
        // DUMP_LOG is a one-shot button: it is reset at once, so a client never sees it left on.
        IUResetSwitch(&dumpSP_);
        if (!fetchLog()) {
            dumpSP_.s = STATE_ALERT;
            IDSetSwitch(&dumpSP_, nullptr);
            return false;
        }
        // The BLOB points into log_, which the device keeps until the next fetch, so the data
        // stays valid while IDSetBLOB sends it; bloblen and size are both the raw byte count.
        logB_[0].blob = log_.data();
        logB_[0].bloblen = static_cast<int>(log_.size());
        logB_[0].size = static_cast<int>(log_.size());
        logBP_.s = STATE_OK;
        IDSetBLOB(&logBP_, nullptr);
        dumpSP_.s = STATE_OK;
        IDSetSwitch(&dumpSP_, nullptr);
        return true;
    }
    return DefaultDevice::ISNewSwitch(dev, name, states, names, n);
}

bool Thermometer::saveConfigItems(FILE* fp) {
    // The base items are written first, then the offset, so a saved calibration returns with the
    // configuration.
    DefaultDevice::saveConfigItems(fp);
    IUSaveConfigNumber(fp, &offsetNP_);
    return true;
}

// Entry functions: the one device is made at the first call and deleted at exit.
namespace {
// The single device object lives here; unique_ptr deletes it at program exit, which runs the
// destructor's log line.
std::unique_ptr<Thermometer> device;

Thermometer& theDevice() {
    // Created lazily on the first entry call, whichever one comes first.
    if (!device) device = std::make_unique<Thermometer>();
    return *device;
}
}  // namespace

extern "C" {
// Each entry function forwards to the one device; the bool results of the member handlers are
// dropped here.
void ISGetProperties(const char* dev) {
    theDevice().ISGetProperties(dev);
}
void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    theDevice().ISNewSwitch(dev, name, states, names, n);
}
void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    theDevice().ISNewText(dev, name, texts, names, n);
}
void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    theDevice().ISNewNumber(dev, name, values, names, n);
}
void ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
               char* formats[], char* names[], int n) {
    theDevice().ISNewBLOB(dev, name, sizes, blobsizes, blobs, formats, names, n);
}
void ISSnoopDevice(XMLEle* root) {
    theDevice().ISSnoopDevice(root);
}
}
