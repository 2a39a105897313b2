// ZANT::Telescope: standard mount properties, request handling, the status poll and park data.
// Mount classes override the mount operations; everything they leave reaches this class.
#include "zant/telescope.h"

#include <libnova/ln_types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parkdata.h"
#include "zant/config.h"
#include "zant/connection.h"
#include "zant/logger.h"
#include "zant/timer.h"

namespace ZANT {

namespace {
// Null-safe name comparison: null never equals anything, not even another null.
bool is(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Default track-rate limits (arc-seconds per second); a mount class may set its own.
constexpr double TRACK_RATE_LIMIT = 16384.0;
// Default RA track rate in arc-seconds per second, used as the initial TRACK_RATE_RA value.
constexpr double SIDEREAL_RATE = 15.041067178670204;
// Largest accepted UTC offset in hours, in either direction.
constexpr double MAX_UTC_OFFSET = 24.0;

// Copies a switch vector's states so a handler can undo an update. It keeps a reference, so it
// must not outlive the vector.
struct SwitchSnapshot {
    explicit SwitchSnapshot(const ISwitchVectorProperty& v) : vp(v) {
        for (int i = 0; v.sp && i < v.nsp; ++i) states.push_back(v.sp[i].s);
    }
    void restore() const {
        // Restores at most as many states as were saved, and never more than nsp.
        for (std::size_t i = 0; i < states.size() && static_cast<int>(i) < vp.nsp; ++i)
            vp.sp[i].s = states[i];
    }
    const ISwitchVectorProperty& vp;
    std::vector<ISState> states;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// "YYYY-MM-DDTHH:MM:SS" with a real calendar date.
bool parseUtc(const char* text, ln_date& out) {
    if (!text) return false;
    int y, mo, d, h, mi, s, used = -1;
    // %n records how many characters were consumed, so any trailing text after the seconds makes
    // the parse fail.
    if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 || used < 0 ||
        text[used] != '\0')
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Dates are checked against the real month length. For example, 2021-02-29 fails because 2021
    // is not a leap year.
    if (mo < 1 || mo > 12 || d < 1) return false;
    const int dim = days[mo - 1] + (mo == 2 && isLeap(y) ? 1 : 0);
    // Seconds up to 60 are allowed, which admits a leap second.
    if (d > dim || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return false;
    out.years = y;
    out.months = mo;
    out.days = d;
    out.hours = h;
    out.minutes = mi;
    out.seconds = s;
    return true;
}

// Spaces are allowed on either side; the value must be finite and within ±MAX_UTC_OFFSET. For
// example, " -5.5 " parses, while "+5h" fails.
bool parseHours(const char* text, double& out) {
    if (!text) return false;
    while (*text == ' ') ++text;
    if (!*text) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    while (*end == ' ') ++end;
    if (*end != '\0' || !std::isfinite(v) || std::fabs(v) > MAX_UTC_OFFSET) return false;
    out = v;
    return true;
}

// NaN and infinities fail, because every comparison with NaN is false.
bool inRange(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}
}  // namespace

// Both connection kinds start with a 9600-baud default. Both share one handshake, which reaches
// the mount's Handshake.
Telescope::Telescope()
    : serial_(std::make_unique<Connection::Serial>(this)), tcp_(std::make_unique<Connection::TCP>(this)) {
    serial_->setDefaultBaudRate(Connection::Serial::B_9600);
    auto handshake = [this] {
        // portFd is set from the active connection before Handshake runs, so mount code can talk
        // through it. It is set back to -1 on failure.
        Connection::Interface* c = getActiveConnection();
        portFd = c ? c->descriptor() : -1;
        const bool ok = Handshake();
        if (!ok) portFd = -1;  // the plug-in closes the port again
        return ok;
    };
    serial_->registerHandshake(handshake);
    tcp_->registerHandshake(handshake);
    registerConnection(serial_.get());
    registerConnection(tcp_.get());
    setDriverInterface(TELESCOPE_INTERFACE);
}

Telescope::~Telescope() {
    stopPoll();
    IUFreeTexts(timeT_, 2);
}

// ---------------------------------------------------------------------------------------------
// Properties

bool Telescope::initProperties() {
    // The base class properties come first; the vectors below are filled with the device name as
    // it stands now.
    DefaultDevice::initProperties();
    const char* dev = getDeviceName();

    IUFillNumber(&eqCoordsN_[0], "RA", "RA (hh:mm:ss)", "%010.6m", 0, 24, 0, 0);
    IUFillNumber(&eqCoordsN_[1], "DEC", "DEC (dd:mm:ss)", "%010.6m", -90, 90, 0, 0);
    IUFillNumberVector(&eqCoordsProperty, eqCoordsN_, 2, dev, "EQUATORIAL_EOD_COORD", "Eq. Coordinates",
                       MAIN_CONTROL_TAB, IP_RW, 60, STATE_IDLE);

    IUFillSwitch(&coordSetS_[0], "SLEW", "Slew", SWITCH_ON);
    IUFillSwitch(&coordSetS_[1], "TRACK", "Track", SWITCH_OFF);
    IUFillSwitch(&coordSetS_[2], "SYNC", "Sync", SWITCH_OFF);
    IUFillSwitchVector(&coordSetProperty, coordSetS_, 3, dev, "ON_COORD_SET", "On Set", MAIN_CONTROL_TAB,
                       IP_RW, ISR_1OFMANY, 60, STATE_IDLE);

    IUFillSwitch(&abortS_[0], "ABORT", "Abort", SWITCH_OFF);
    IUFillSwitchVector(&abortProperty, abortS_, 1, dev, "TELESCOPE_ABORT_MOTION", "Abort Motion",
                       MAIN_CONTROL_TAB, IP_RW, ISR_ATMOST1, 60, STATE_IDLE);

    // Elements are placed by direction enum value, so MoveNS and MoveWE can cast a switch index
    // straight back to a direction.
    IUFillSwitch(&motionNSS_[DIR_NORTH], "MOTION_NORTH", "North", SWITCH_OFF);
    IUFillSwitch(&motionNSS_[DIR_SOUTH], "MOTION_SOUTH", "South", SWITCH_OFF);
    IUFillSwitchVector(&motionNSProperty, motionNSS_, 2, dev, "TELESCOPE_MOTION_NS", "Motion N/S", MOTION_TAB,
                       IP_RW, ISR_ATMOST1, 60, STATE_IDLE);
    IUFillSwitch(&motionWES_[DIR_WEST], "MOTION_WEST", "West", SWITCH_OFF);
    IUFillSwitch(&motionWES_[DIR_EAST], "MOTION_EAST", "East", SWITCH_OFF);
    IUFillSwitchVector(&motionWEProperty, motionWES_, 2, dev, "TELESCOPE_MOTION_WE", "Motion W/E", MOTION_TAB,
                       IP_RW, ISR_ATMOST1, 60, STATE_IDLE);

    // Built from slewRateCount_, so a SetTelescopeCapability call before this point decides the
    // number of rates.
    fillSlewRates();

    IUFillSwitch(&parkS_[0], "PARK", "Park(ed)", SWITCH_OFF);
    IUFillSwitch(&parkS_[1], "UNPARK", "UnPark(ed)", SWITCH_ON);
    IUFillSwitchVector(&parkProperty, parkS_, 2, dev, "TELESCOPE_PARK", "Parking", SITE_TAB, IP_RW,
                       ISR_1OFMANY, 60, STATE_IDLE);
    // Element names and ranges depend on parkDataType_.
    fillParkPosition();
    IUFillSwitch(&parkOptionS_[0], "PARK_CURRENT", "Current", SWITCH_OFF);
    IUFillSwitch(&parkOptionS_[1], "PARK_DEFAULT", "Default", SWITCH_OFF);
    IUFillSwitch(&parkOptionS_[2], "PARK_WRITE_DATA", "Write Data", SWITCH_OFF);
    IUFillSwitchVector(&parkOptionProperty, parkOptionS_, 3, dev, "TELESCOPE_PARK_OPTION", "Park Options",
                       SITE_TAB, IP_RW, ISR_ATMOST1, 60, STATE_IDLE);

    // Takes whatever AddTrackMode has added so far, possibly none. A vector with nsp 0 is not
    // defined on connect.
    IUFillSwitchVector(&trackModeProperty, trackModeS_.data(), static_cast<int>(trackModeS_.size()), dev,
                       "TELESCOPE_TRACK_MODE", "Track Mode", MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 60,
                       STATE_IDLE);
    IUFillSwitch(&trackStateS_[0], "TRACK_ON", "On", SWITCH_OFF);
    IUFillSwitch(&trackStateS_[1], "TRACK_OFF", "Off", SWITCH_ON);
    IUFillSwitchVector(&trackStateProperty, trackStateS_, 2, dev, "TELESCOPE_TRACK_STATE", "Tracking",
                       MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 60, STATE_IDLE);
    // RA starts at the sidereal rate and DE at 0. Both are limited to ±TRACK_RATE_LIMIT with a
    // step of 0.000001.
    IUFillNumber(&trackRateN_[0], "TRACK_RATE_RA", "RA (arcsecs/s)", "%.6f", -TRACK_RATE_LIMIT,
                 TRACK_RATE_LIMIT, 0.000001, SIDEREAL_RATE);
    IUFillNumber(&trackRateN_[1], "TRACK_RATE_DE", "DE (arcsecs/s)", "%.6f", -TRACK_RATE_LIMIT,
                 TRACK_RATE_LIMIT, 0.000001, 0.0);
    IUFillNumberVector(&trackRateProperty, trackRateN_, 2, dev, "TELESCOPE_TRACK_RATE", "Track Rates",
                       MAIN_CONTROL_TAB, IP_RW, 60, STATE_IDLE);

    IUFillSwitch(&pecS_[0], "PEC_OFF", "Off", SWITCH_ON);
    IUFillSwitch(&pecS_[1], "PEC_ON", "On", SWITCH_OFF);
    IUFillSwitchVector(&pecProperty, pecS_, 2, dev, "TELESCOPE_PEC", "PEC Playback", MOTION_TAB, IP_RW,
                       ISR_1OFMANY, 0, STATE_IDLE);

    IUFillSwitch(&pierSideS_[0], "PIER_WEST", "West (pointing east)", SWITCH_OFF);
    IUFillSwitch(&pierSideS_[1], "PIER_EAST", "East (pointing west)", SWITCH_OFF);
    // Read-only by default; a mount class that changes p to writable gets client requests through
    // ISNewSwitch.
    IUFillSwitchVector(&pierSideProperty, pierSideS_, 2, dev, "TELESCOPE_PIER_SIDE", "Pier Side",
                       MAIN_CONTROL_TAB, IP_RO, ISR_ATMOST1, 60, STATE_IDLE);

    // Frees any earlier texts, so calling initProperties again does not leak them before they are
    // refilled.
    IUFreeTexts(timeT_, 2);
    IUFillText(&timeT_[0], "UTC", "UTC Time", "");
    IUFillText(&timeT_[1], "OFFSET", "UTC Offset", "");
    IUFillTextVector(&timeProperty, timeT_, 2, dev, "TIME_UTC", "UTC", SITE_TAB, IP_RW, 60, STATE_IDLE);

    IUFillNumber(&locationN_[0], "LAT", "Lat (dd:mm:ss)", "%010.6m", -90, 90, 0, 0);
    IUFillNumber(&locationN_[1], "LONG", "Lon (dd:mm:ss)", "%010.6m", 0, 360, 0, 0);
    IUFillNumber(&locationN_[2], "ELEV", "Elevation (m)", "%g", 0, 0, 0, 0);
    IUFillNumberVector(&locationProperty, locationN_, 3, dev, "GEOGRAPHIC_COORD", "Location", SITE_TAB, IP_RW,
                       60, STATE_IDLE);

    // The parked flag must hold before any InitPark: some mounts decide at connect from it.
    if (LoadParkData() == nullptr && parked_) {
        // Reached only when the park data loaded and says parked; otherwise the unparked default
        // stays.
        parkS_[0].s = SWITCH_ON;
        parkS_[1].s = SWITCH_OFF;
    }
    return true;
}

// Middle rate on by default: with 4 rates, index 2 (Rate 3) is on. With 0 rates the vector gets a
// null array and is never defined.
void Telescope::fillSlewRates() {
    slewRateS_.assign(static_cast<std::size_t>(slewRateCount_), ISwitch{});
    for (int i = 0; i < slewRateCount_; ++i) {
        char name[MAXNAME], label[MAXNAME];
        std::snprintf(name, sizeof name, "SLEW_RATE_%d", i);
        std::snprintf(label, sizeof label, "Rate %d", i + 1);
        IUFillSwitch(&slewRateS_[static_cast<std::size_t>(i)], name, label,
                     i == slewRateCount_ / 2 ? SWITCH_ON : SWITCH_OFF);
    }
    IUFillSwitchVector(&slewRateProperty, slewRateS_.empty() ? nullptr : slewRateS_.data(), slewRateCount_,
                       getDeviceName(), "TELESCOPE_SLEW_RATE", "Slew Rate", MOTION_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
}

// The values come from the stored park axes, so a rebuild keeps the current park position.
void Telescope::fillParkPosition() {
    switch (parkDataType_) {
        case PARKDATA_RA_DEC:
            IUFillNumber(&parkPositionN_[0], "PARK_RA", "RA (hh:mm:ss)", "%010.6m", 0, 24, 0, axis1Park_);
            IUFillNumber(&parkPositionN_[1], "PARK_DEC", "DEC (dd:mm:ss)", "%010.6m", -90, 90, 0, axis2Park_);
            break;
        case PARKDATA_AZ_ALT:
            IUFillNumber(&parkPositionN_[0], "PARK_AZ", "AZ (dd:mm:ss)", "%010.6m", 0, 360, 0, axis1Park_);
            IUFillNumber(&parkPositionN_[1], "PARK_ALT", "Alt (dd:mm:ss)", "%010.6m", -90, 90, 0, axis2Park_);
            break;
        case PARKDATA_NONE:
            IUFillNumber(&parkPositionN_[0], "PARK_AXIS1", "Axis 1", "%g", 0, 0, 0, axis1Park_);
            IUFillNumber(&parkPositionN_[1], "PARK_AXIS2", "Axis 2", "%g", 0, 0, 0, axis2Park_);
            break;
    }
    IUFillNumberVector(&parkPositionProperty, parkPositionN_, 2, getDeviceName(), "TELESCOPE_PARK_POSITION",
                       "Park Position", SITE_TAB, IP_RW, 60, STATE_IDLE);
}

// Negative rate counts become 0. If initProperties already ran (the vector has a name), the slew
// rates are rebuilt at once.
void Telescope::SetTelescopeCapability(uint32_t capability, int slewRateCount) {
    mountCapability = capability;
    slewRateCount_ = std::max(0, slewRateCount);
    if (slewRateProperty.name[0]) fillSlewRates();  // after initProperties: rebuild at once
}

// A default mode turns off earlier modes. sp and nsp are reset after every push_back, because the
// vector may reallocate and move the array.
void Telescope::AddTrackMode(const char* name, const char* label, bool isDefault) {
    ISwitch s{};
    IUFillSwitch(&s, name, label, isDefault ? SWITCH_ON : SWITCH_OFF);
    if (isDefault)
        for (auto& m : trackModeS_) m.s = SWITCH_OFF;
    trackModeS_.push_back(s);
    trackModeProperty.sp = trackModeS_.data();
    trackModeProperty.nsp = static_cast<int>(trackModeS_.size());
}

// After initProperties, the park position elements are rebuilt at once with the new names and
// ranges.
void Telescope::SetParkDataType(TelescopeParkData kind) {
    parkDataType_ = kind;
    if (parkPositionProperty.name[0]) fillParkPosition();
}

bool Telescope::updateProperties() {
    DefaultDevice::updateProperties();
    if (isConnected()) {
        definePropertiesOnConnect();
        // A new poll chain starts only when no timer is pending and no ReadScopeStatus is running,
        // so repeated updateProperties calls keep a single chain.
        if (pollTimer_ == 0 && !polling_) {
            // Started from the loop, so the first poll comes one period after the configuration
            // replay that follows this call, with the period the replay may have set.
            ++connection_;
            // The connection_ increment just above marks a new session, so a poll left over from
            // an earlier session will not re-arm itself.
            pollTimer_ = IEAddTimer(
                0,
                [](void* self) {
                    auto* t = static_cast<Telescope*>(self);
                    t->pollTimer_ = 0;
                    // Starts the chain with pollingPeriod as it stands when the zero-delay timer
                    // fires.
                    if (t->isConnected()) t->armPoll(t->pollingPeriod);
                },
                this);
        }
    } else {
        // Stops polling before forgetting the descriptor, so no poll runs against a closed port.
        stopPoll();
        portFd = -1;
        deletePropertiesOnDisconnect();
    }
    return true;
}

// Coordinates, abort and motion are always defined. Every other vector is defined only when its
// capability flag is set.
void Telescope::definePropertiesOnConnect() {
    defineNumber(&eqCoordsProperty);
    defineSwitch(&coordSetProperty);
    defineSwitch(&abortProperty);  // a moving mount must always be stoppable
    defineSwitch(&motionNSProperty);
    defineSwitch(&motionWEProperty);
    if (slewRateProperty.nsp > 0) defineSwitch(&slewRateProperty);
    if (has(TELESCOPE_CAN_PARK)) {
        defineSwitch(&parkProperty);
        if (parkDataType_ != PARKDATA_NONE) {
            defineNumber(&parkPositionProperty);
            defineSwitch(&parkOptionProperty);
        }
    }
    if (has(TELESCOPE_HAS_TRACK_MODE) && trackModeProperty.nsp > 0) defineSwitch(&trackModeProperty);
    if (has(TELESCOPE_CAN_CONTROL_TRACK)) defineSwitch(&trackStateProperty);
    if (has(TELESCOPE_HAS_TRACK_RATE)) defineNumber(&trackRateProperty);
    if (has(TELESCOPE_HAS_PEC)) defineSwitch(&pecProperty);
    if (has(TELESCOPE_HAS_PIER_SIDE)) defineSwitch(&pierSideProperty);
    if (has(TELESCOPE_HAS_TIME)) defineText(&timeProperty);
    if (has(TELESCOPE_HAS_LOCATION)) defineNumber(&locationProperty);
}

// Deletes every name, whether or not definePropertiesOnConnect defined it on this connection.
void Telescope::deletePropertiesOnDisconnect() {
    for (const char* name :
         {eqCoordsProperty.name, coordSetProperty.name, abortProperty.name, motionNSProperty.name,
          motionWEProperty.name, slewRateProperty.name, parkProperty.name, parkPositionProperty.name,
          parkOptionProperty.name, trackModeProperty.name, trackStateProperty.name, trackRateProperty.name,
          pecProperty.name, pierSideProperty.name, timeProperty.name, locationProperty.name})
        deleteProperty(name);
}

// Only the location is stored beyond what the base class saves.
bool Telescope::saveConfigItems(FILE* fp) {
    DefaultDevice::saveConfigItems(fp);
    if (has(TELESCOPE_HAS_LOCATION)) IUSaveConfigNumber(fp, &locationProperty);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Status poll: on its own timer, re-armed only after ReadScopeStatus returns, so a slow poll
// never piles up calls, and with the period as it stands then.

void Telescope::armPoll(uint32_t ms) {
    // A period of 0 becomes 1 ms, so the timer always has a positive delay.
    pollTimer_ = IEAddTimer(static_cast<int>(std::max<uint32_t>(ms, 1)), &Telescope::pollThunk, this);
}

// pollTimer_ is cleared before the call, so code inside ReadScopeStatus can arm a timer of its
// own.
void Telescope::pollThunk(void* self) {
    auto* t = static_cast<Telescope*>(self);
    t->pollTimer_ = 0;
    if (!t->isConnected()) return;
    const uint64_t connection = t->connection_;
    // polling_ stops updateProperties from starting a second chain while the status read runs.
    t->polling_ = true;
    t->ReadScopeStatus();
    t->polling_ = false;
    // Re-arms only if still connected, still in the same session, and no timer was armed
    // meanwhile. A disconnect or reconnect inside ReadScopeStatus bumps connection_, which ends
    // this chain.
    if (t->isConnected() && t->connection_ == connection && t->pollTimer_ == 0) t->armPoll(t->pollingPeriod);
}

// Bumps the session counter as well, so a poll that is running now does not re-arm when it
// returns.
void Telescope::stopPoll() {
    if (pollTimer_ != 0) IERmTimer(pollTimer_);
    pollTimer_ = 0;
    ++connection_;
}

// ---------------------------------------------------------------------------------------------
// Client requests

bool Telescope::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    // A request is handled here only if it names this device and a non-null vector, has a
    // non-negative count, and has arrays whenever the count is positive. It is also gated by the
    // capability flags. Anything else goes to the base class.
    if (is(dev, getDeviceName()) && name && n >= 0 && (n == 0 || (values && names))) {
        if (is(name, eqCoordsProperty.name)) return handleCoordinates(values, names, n);
        if (is(name, locationProperty.name) && has(TELESCOPE_HAS_LOCATION))
            return handleLocation(values, names, n);
        if (is(name, parkPositionProperty.name) && has(TELESCOPE_CAN_PARK) && parkDataType_ != PARKDATA_NONE)
            return handleParkPosition(values, names, n);
        if (is(name, trackRateProperty.name) && has(TELESCOPE_HAS_TRACK_RATE))
            return handleTrackRate(values, names, n);
    }
    return DefaultDevice::ISNewNumber(dev, name, values, names, n);
}

bool Telescope::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (is(dev, getDeviceName()) && name && n >= 0 && (n == 0 || (states && names))) {
        // Only records the choice; handleCoordinates reads it on the next coordinate request.
        if (is(name, coordSetProperty.name)) {
            if (IUUpdateSwitch(&coordSetProperty, states, names, n) < 0) {
                coordSetProperty.s = STATE_ALERT;
                IDSetSwitch(&coordSetProperty, nullptr);
                return false;
            }
            coordSetProperty.s = STATE_OK;
            IDSetSwitch(&coordSetProperty, nullptr);
            return true;
        }
        // The abort switch's values are ignored: any message to it triggers the abort.
        if (is(name, abortProperty.name)) return handleAbort();
        if (is(name, motionNSProperty.name)) return handleMotion(motionNSProperty, true, states, names, n);
        if (is(name, motionWEProperty.name)) return handleMotion(motionWEProperty, false, states, names, n);
        if (is(name, slewRateProperty.name))
            return handleChoice(slewRateProperty, states, names, n, [this](int i) { return SetSlewRate(i); });
        if (has(TELESCOPE_CAN_PARK) && is(name, parkProperty.name)) return handlePark(states, names, n);
        if (has(TELESCOPE_CAN_PARK) && parkDataType_ != PARKDATA_NONE && is(name, parkOptionProperty.name))
            return handleParkOption(states, names, n);
        if (has(TELESCOPE_HAS_TRACK_MODE) && is(name, trackModeProperty.name))
            return handleChoice(trackModeProperty, states, names, n,
                                [this](int i) { return SetTrackMode(static_cast<uint8_t>(i)); });
        if (has(TELESCOPE_CAN_CONTROL_TRACK) && is(name, trackStateProperty.name))
            return handleChoice(trackStateProperty, states, names, n,
                                [this](int i) { return SetTrackEnabled(i == 0); });
        if (has(TELESCOPE_HAS_PEC) && is(name, pecProperty.name)) {
            // PEC requests are always refused, even when the capability is advertised.
            pecProperty.s = STATE_ALERT;
            IDSetSwitch(&pecProperty, "PEC is not supported by this mount.");
            return false;
        }
        if (has(TELESCOPE_HAS_PIER_SIDE) && is(name, pierSideProperty.name) && pierSideProperty.p != IP_RO) {
            // Only a mount class that made the pier side writable gets here, after its own handling.
            if (IUUpdateSwitch(&pierSideProperty, states, names, n) < 0) return false;
            // The vector is marked OK after its own switch update; nothing reaches the mount from
            // here.
            pierSideProperty.s = STATE_OK;
            IDSetSwitch(&pierSideProperty, nullptr);
            return true;
        }
    }
    return DefaultDevice::ISNewSwitch(dev, name, states, names, n);
}

bool Telescope::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    // The time is handled only with the time capability and well-formed arguments; everything else
    // goes to the base class.
    if (is(dev, getDeviceName()) && has(TELESCOPE_HAS_TIME) && is(name, timeProperty.name) && n >= 0 &&
        (n == 0 || (texts && names)))
        return handleTime(texts, names, n);
    return DefaultDevice::ISNewText(dev, name, texts, names, n);
}

// Elements other than RA and DEC are ignored, but both must be present. The ranges are inclusive,
// so RA 24 is accepted.
bool Telescope::handleCoordinates(double values[], char* names[], int n) {
    bool haveRa = false, haveDec = false;
    double ra = 0, dec = 0;
    for (int i = 0; i < n; ++i) {
        if (is(names[i], "RA")) {
            ra = values[i];
            haveRa = true;
        } else if (is(names[i], "DEC")) {
            dec = values[i];
            haveDec = true;
        }
    }
    const char* refusal = nullptr;
    char why[128];
    if (!haveRa || !haveDec) {
        refusal = "New coordinates need both RA and DEC.";
    } else if (!inRange(ra, 0, 24)) {
        std::snprintf(why, sizeof why, "RA %g is outside 0 to 24 hours.", ra);
        refusal = why;
    } else if (!inRange(dec, -90, 90)) {
        std::snprintf(why, sizeof why, "DEC %g is outside -90 to 90 degrees.", dec);
        refusal = why;
    }
    if (refusal) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "%s", refusal);
        return false;
    }
    // Index 2 is SYNC. A sync skips the parked check and ends OK. Slew and track both end in Goto,
    // which leaves the vector BUSY until the mount class publishes.
    if (IUFindOnSwitchIndex(&coordSetProperty) == 2) {
        const bool ok = Sync(ra, dec);
        eqCoordsProperty.s = ok ? STATE_OK : STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, nullptr);
        return ok;
    }
    if (refuseWhileParked("a goto")) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, nullptr);
        return false;
    }
    const bool ok = Goto(ra, dec);
    eqCoordsProperty.s = ok ? STATE_BUSY : STATE_ALERT;
    IDSetNumber(&eqCoordsProperty, nullptr);
    return ok;
}

// Missing elements keep their current values, and the pointer difference gives each element's
// index. For example, a request with LAT 52 alone gives {52, old longitude, old elevation}. An
// unknown element name refuses the whole request.
bool Telescope::handleLocation(double values[], char* names[], int n) {
    double v[3] = {locationN_[0].value, locationN_[1].value, locationN_[2].value};
    for (int i = 0; i < n; ++i) {
        INumber* e = IUFindNumber(&locationProperty, names[i]);
        if (!e) {
            locationProperty.s = STATE_ALERT;
            IDSetNumber(&locationProperty, "GEOGRAPHIC_COORD has no element %s.",
                        names[i] ? names[i] : "(null)");
            return false;
        }
        v[e - locationN_] = values[i];
    }
    const char* refusal = nullptr;
    char why[128];
    if (!inRange(v[0], -90, 90)) {
        std::snprintf(why, sizeof why, "Latitude %g is outside -90 to 90 degrees.", v[0]);
        refusal = why;
    } else if (!inRange(v[1], 0, 360)) {
        std::snprintf(why, sizeof why, "Longitude %g is outside 0 to 360 degrees east.", v[1]);
        refusal = why;
    } else if (!std::isfinite(v[2])) {
        refusal = "The elevation is not a number.";
    }
    if (refusal) {
        locationProperty.s = STATE_ALERT;
        IDSetNumber(&locationProperty, "%s", refusal);
        return false;
    }
    // The new values are stored only after the mount accepted them. On refusal the vector still
    // shows the old location.
    if (!updateLocation(v[0], v[1], v[2])) {
        locationProperty.s = STATE_ALERT;
        IDSetNumber(&locationProperty, nullptr);
        return false;
    }
    for (int i = 0; i < 3; ++i) locationN_[i].value = v[i];
    locationProperty.s = STATE_OK;
    IDSetNumber(&locationProperty, nullptr);
    // The accepted location is written to the configuration right after it is published.
    saveConfig(true, locationProperty.name);
    return true;
}

// Merges a partial request with the current values as handleLocation does. The ranges come from
// each element, so with AZ_ALT data axis1 must lie within 0 to 360.
bool Telescope::handleParkPosition(double values[], char* names[], int n) {
    double v[2] = {parkPositionN_[0].value, parkPositionN_[1].value};
    for (int i = 0; i < n; ++i) {
        INumber* e = IUFindNumber(&parkPositionProperty, names[i]);
        if (!e) {
            parkPositionProperty.s = STATE_ALERT;
            IDSetNumber(&parkPositionProperty, "TELESCOPE_PARK_POSITION has no element %s.",
                        names[i] ? names[i] : "(null)");
            return false;
        }
        v[e - parkPositionN_] = values[i];
    }
    for (int i = 0; i < 2; ++i) {
        if (!inRange(v[i], parkPositionN_[i].min, parkPositionN_[i].max)) {
            parkPositionProperty.s = STATE_ALERT;
            IDSetNumber(&parkPositionProperty, "Park %s %g is outside %g to %g.", parkPositionN_[i].label,
                        v[i], parkPositionN_[i].min, parkPositionN_[i].max);
            return false;
        }
    }
    const bool ok = SetParkPosition(v[0], v[1]);
    // The default SetParkPosition has already stored these values; a mount class's version may
    // not, so they are set here as well.
    if (ok) {
        parkPositionN_[0].value = v[0];
        parkPositionN_[1].value = v[1];
    }
    parkPositionProperty.s = ok ? STATE_OK : STATE_ALERT;
    IDSetNumber(&parkPositionProperty, nullptr);
    return ok;
}

// Merges a partial request with the current rates, then checks each against its element's limits
// (±16384 by default).
bool Telescope::handleTrackRate(double values[], char* names[], int n) {
    double v[2] = {trackRateN_[0].value, trackRateN_[1].value};
    for (int i = 0; i < n; ++i) {
        INumber* e = IUFindNumber(&trackRateProperty, names[i]);
        if (!e) {
            trackRateProperty.s = STATE_ALERT;
            IDSetNumber(&trackRateProperty, "TELESCOPE_TRACK_RATE has no element %s.",
                        names[i] ? names[i] : "(null)");
            return false;
        }
        v[e - trackRateN_] = values[i];
    }
    for (int i = 0; i < 2; ++i) {
        if (!inRange(v[i], trackRateN_[i].min, trackRateN_[i].max)) {
            trackRateProperty.s = STATE_ALERT;
            IDSetNumber(&trackRateProperty, "Track rate %g is outside %g to %g arc-seconds per second.", v[i],
                        trackRateN_[i].min, trackRateN_[i].max);
            return false;
        }
    }
    // The displayed rates change only after the mount accepted them.
    const bool ok = SetTrackRate(v[0], v[1]);
    if (ok) {
        trackRateN_[0].value = v[0];
        trackRateN_[1].value = v[1];
    }
    trackRateProperty.s = ok ? STATE_OK : STATE_ALERT;
    IDSetNumber(&trackRateProperty, nullptr);
    return ok;
}

// Elements missing from the request keep their current text; unknown element names refuse the
// request. The texts are stored only after the UTC time and offset both parse and the mount
// accepted them.
bool Telescope::handleTime(char* texts[], char* names[], int n) {
    const char* utc = timeT_[0].text;
    const char* offset = timeT_[1].text;
    for (int i = 0; i < n; ++i) {
        if (is(names[i], "UTC"))
            utc = texts[i];
        else if (is(names[i], "OFFSET"))
            offset = texts[i];
        else {
            timeProperty.s = STATE_ALERT;
            IDSetText(&timeProperty, "TIME_UTC has no element %s.", names[i] ? names[i] : "(null)");
            return false;
        }
    }
    ln_date date{};
    double hours = 0;
    if (!parseUtc(utc, date)) {
        timeProperty.s = STATE_ALERT;
        // %.40s caps how much of the client's text is echoed back.
        IDSetText(&timeProperty, "UTC time \"%.40s\" is not a date and time like 2021-03-15T22:10:05.",
                  utc ? utc : "");
        return false;
    }
    if (!parseHours(offset, hours)) {
        timeProperty.s = STATE_ALERT;
        IDSetText(&timeProperty, "UTC offset \"%.40s\" is not a number of hours from -24 to 24.",
                  offset ? offset : "");
        return false;
    }
    if (!updateTime(&date, hours)) {
        timeProperty.s = STATE_ALERT;
        IDSetText(&timeProperty, nullptr);
        return false;
    }
    const std::string u = utc, o = offset;  // texts may alias the elements' own
    IUSaveText(&timeT_[0], u.c_str());
    IUSaveText(&timeT_[1], o.c_str());
    timeProperty.s = STATE_OK;
    IDSetText(&timeProperty, nullptr);
    return true;
}

// Updates the vector only to learn the requested index, then puts the old states back so apply
// sees the current choice. On success, exactly the requested switch is on.
template <class Apply>
bool Telescope::handleChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n, Apply apply) {
    if (vp.nsp <= 0 || !vp.sp) return false;
    const SwitchSnapshot before(vp);
    if (IUUpdateSwitch(&vp, states, names, n) < 0) {
        vp.s = STATE_ALERT;
        IDSetSwitch(&vp, nullptr);
        return false;
    }
    const int index = IUFindOnSwitchIndex(&vp);
    before.restore();  // the operation sees the old choice; the new one shows once it is taken
    // No switch on (none requested) republishes the old choice and fails, without calling the
    // operation.
    if (index < 0) {
        IDSetSwitch(&vp, nullptr);
        return false;
    }
    if (!apply(index)) {
        // The old choice is restored again, because the operation may have changed the switches
        // before it failed.
        before.restore();
        vp.s = STATE_ALERT;
        IDSetSwitch(&vp, nullptr);
        return false;
    }
    IUResetSwitch(&vp);
    vp.sp[index].s = SWITCH_ON;
    vp.s = STATE_OK;
    IDSetSwitch(&vp, nullptr);
    return true;
}

// Compares the running direction with the requested one. For example, when north runs and south is
// asked, north is stopped first, then south starts and is shown BUSY. Stopping is allowed while
// parked; only starting is refused.
bool Telescope::handleMotion(ISwitchVectorProperty& vp, bool northSouth, ISState* states, char* names[],
                             int n) {
    const int old = IUFindOnSwitchIndex(&vp);
    if (IUUpdateSwitch(&vp, states, names, n) < 0) {
        vp.s = STATE_ALERT;
        IDSetSwitch(&vp, nullptr);
        return false;
    }
    const int wanted = IUFindOnSwitchIndex(&vp);
    auto move = [&](int index, TelescopeMotionCommand command) {
        return northSouth ? MoveNS(static_cast<ZANT_DIR_NS>(index), command)
                          : MoveWE(static_cast<ZANT_DIR_WE>(index), command);
    };
    auto show = [&](int on, IPState state) {
        IUResetSwitch(&vp);
        if (on >= 0) vp.sp[on].s = SWITCH_ON;
        vp.s = state;
        IDSetSwitch(&vp, nullptr);
    };
    // The same state as before sends nothing to the mount and only republishes the vector.
    if (wanted == old) {
        if (wanted < 0) vp.s = STATE_IDLE;
        IDSetSwitch(&vp, nullptr);
        return true;
    }
    // The running direction stops before another one starts.
    if (old >= 0) {
        if (!move(old, MOTION_STOP)) {
            // A failed stop keeps the old direction shown on, with an alert, because the mount may
            // still be moving.
            show(old, STATE_ALERT);
            return false;
        }
        if (wanted < 0) {
            show(-1, STATE_IDLE);
            return true;
        }
    }
    if (refuseWhileParked("a motion")) {
        show(-1, STATE_ALERT);
        return false;
    }
    if (!move(wanted, MOTION_START)) {
        show(-1, STATE_ALERT);
        return false;
    }
    show(wanted, STATE_BUSY);
    return true;
}

// The abort switch is reset first, so it acts as a button. After a successful abort, every busy
// coordinate, park and motion vector is set back to idle.
bool Telescope::handleAbort() {
    IUResetSwitch(&abortProperty);
    if (!Abort()) {
        abortProperty.s = STATE_ALERT;
        IDSetSwitch(&abortProperty, "Abort failed.");
        return false;
    }
    abortProperty.s = STATE_OK;
    if (eqCoordsProperty.s == STATE_BUSY) {
        eqCoordsProperty.s = STATE_IDLE;
        IDSetNumber(&eqCoordsProperty, nullptr);
    }
    if (parkProperty.s == STATE_BUSY) {
        IUResetSwitch(&parkProperty);
        // The park switch shows the parked flag as it stands: switch 0 if parked, switch 1 if not.
        parkS_[parked_ ? 0 : 1].s = SWITCH_ON;
        parkProperty.s = STATE_IDLE;
        IDSetSwitch(&parkProperty, nullptr);
    }
    for (ISwitchVectorProperty* m : {&motionNSProperty, &motionWEProperty}) {
        if (m->s != STATE_BUSY) continue;
        IUResetSwitch(m);
        m->s = STATE_IDLE;
        IDSetSwitch(m, nullptr);
    }
    IDSetSwitch(&abortProperty, "Telescope aborted.");
    return true;
}

// Park or UnPark may settle the vector themselves, for example by calling SetParked, which bumps
// parkStateChanges_. If neither the state nor the counter changed, the requested switch is shown
// BUSY as an operation in progress.
bool Telescope::handlePark(ISState* states, char* names[], int n) {
    const SwitchSnapshot before(parkProperty);
    if (IUUpdateSwitch(&parkProperty, states, names, n) < 0) {
        parkProperty.s = STATE_ALERT;
        IDSetSwitch(&parkProperty, nullptr);
        return false;
    }
    const int index = IUFindOnSwitchIndex(&parkProperty);  // 0 park, 1 unpark
    const IPState stateBefore = parkProperty.s;
    const int changesBefore = parkStateChanges_;
    // Park and unpark always reach the mount class: only it knows what the mount really does.
    const bool ok = index == 0 ? Park() : UnPark();
    if (!ok) {
        // On failure the switches go back to the choice shown before the request.
        before.restore();
        parkProperty.s = STATE_ALERT;
        IDSetSwitch(&parkProperty, nullptr);
        return false;
    }
    if (parkProperty.s == stateBefore && parkStateChanges_ == changesBefore) {
        IUResetSwitch(&parkProperty);
        parkS_[index].s = SWITCH_ON;
        parkProperty.s = STATE_BUSY;
    }
    IDSetSwitch(&parkProperty, nullptr);
    return true;
}

// The options act as buttons. 0 takes the current position and 1 the default, each followed by a
// write; 2 only writes the data. With none on, nothing is written and the result is true.
bool Telescope::handleParkOption(ISState* states, char* names[], int n) {
    if (IUUpdateSwitch(&parkOptionProperty, states, names, n) < 0) {
        parkOptionProperty.s = STATE_ALERT;
        IDSetSwitch(&parkOptionProperty, nullptr);
        return false;
    }
    const int index = IUFindOnSwitchIndex(&parkOptionProperty);
    IUResetSwitch(&parkOptionProperty);  // the options are buttons
    bool ok = true;
    if (index == 0)
        ok = SetCurrentPark();
    else if (index == 1)
        ok = SetDefaultPark();
    if (ok && index >= 0) ok = WriteParkData();
    parkOptionProperty.s = ok ? STATE_OK : STATE_ALERT;
    IDSetSwitch(&parkOptionProperty, nullptr);
    if (ok) {
        // The position republished is taken from the stored park axes, which the calls above may
        // have changed.
        parkPositionN_[0].value = axis1Park_;
        parkPositionN_[1].value = axis2Park_;
        IDSetNumber(&parkPositionProperty, nullptr);
    }
    return ok;
}

// Logs once and returns false, so each default operation makes its handler show an alert.
bool Telescope::notSupported(const char* what) {
    ZANT_LOG(getDeviceName(), Logger::DBG_ERROR, "%s is not supported by this mount.", what);
    return false;
}

// Returns true and warns only when parked; callers treat true as a refusal.
bool Telescope::refuseWhileParked(const char* what) {
    if (!parked_) return false;
    ZANT_LOG(getDeviceName(), Logger::DBG_WARNING, "The mount is parked: unpark it before %s.", what);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Framework answers for operations a mount class does not override

bool Telescope::Handshake() {
    // The default handshake accepts any connection.
    return true;
}
bool Telescope::ReadScopeStatus() {
    // The default reports failure. The poll chain re-arms whatever this returns.
    return false;
}
bool Telescope::Goto(double, double) {
    return notSupported("Goto");
}
bool Telescope::Sync(double, double) {
    return notSupported("Sync");
}
bool Telescope::MoveNS(ZANT_DIR_NS, TelescopeMotionCommand) {
    return notSupported("Moving north or south");
}
bool Telescope::MoveWE(ZANT_DIR_WE, TelescopeMotionCommand) {
    return notSupported("Moving west or east");
}
bool Telescope::Abort() {
    return notSupported("Abort");
}
bool Telescope::Park() {
    return notSupported("Parking");
}
bool Telescope::UnPark() {
    // The default unpark only clears the parked flag, through SetParked; nothing reaches the
    // mount.
    SetParked(false);
    return true;
}
bool Telescope::SetSlewRate(int) {
    return notSupported("Choosing the slew rate");
}
bool Telescope::SetTrackMode(uint8_t) {
    return notSupported("Choosing the track mode");
}
bool Telescope::SetTrackEnabled(bool) {
    return notSupported("Switching tracking");
}
bool Telescope::SetTrackRate(double, double) {
    return notSupported("Setting custom track rates");
}
// The default stores the new position and reports whether writing the park data succeeded.
bool Telescope::SetParkPosition(double axis1, double axis2) {
    axis1Park_ = axis1;
    axis2Park_ = axis2;
    parkPositionN_[0].value = axis1;
    parkPositionN_[1].value = axis2;
    return WriteParkData();
}
bool Telescope::SetCurrentPark() {
    return notSupported("Parking at the current position");
}
bool Telescope::SetDefaultPark() {
    return notSupported("Parking at the default position");
}
bool Telescope::updateTime(ln_date*, double) {
    return notSupported("Setting the time");
}
bool Telescope::updateLocation(double, double, double) {
    return notSupported("Setting the location");
}

// ---------------------------------------------------------------------------------------------
// Publishing

void Telescope::NewRaDec(double ra, double dec) {
    eqCoordsN_[0].value = ra;
    eqCoordsN_[1].value = dec;
    // BUSY while the mount is slewing or parking, OK otherwise.
    eqCoordsProperty.s = mountStatus == MOUNT_SLEWING || mountStatus == MOUNT_PARKING ? STATE_BUSY : STATE_OK;
    IDSetNumber(&eqCoordsProperty, nullptr);
}

void Telescope::setPierSide(TelescopePierSide side) {
    // Each switch is set from the side passed in, so any value other than west or east turns both
    // off.
    pierSideS_[0].s = side == SIDE_WEST ? SWITCH_ON : SWITCH_OFF;
    pierSideS_[1].s = side == SIDE_EAST ? SWITCH_ON : SWITCH_OFF;
    pierSideProperty.s = STATE_OK;
    IDSetSwitch(&pierSideProperty, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Park data

const char* Telescope::LoadParkData() {
    zant::ParkEntry entry;
    std::string error;
    // Returns null on success and a message otherwise. Only a successful read changes the parked
    // flag and the axes; a corrupt file is also logged as a warning with its path.
    switch (zant::readParkEntry(getDeviceName(), entry, error)) {
        case zant::ParkRead::Missing:
            return "No park data file found.";
        case zant::ParkRead::NoEntry:
            return "No park data stored for this device.";
        case zant::ParkRead::Corrupt:
            ZANT_LOG(getDeviceName(), Logger::DBG_WARNING,
                     "Park data file %s is unreadable (%s); ignoring it.", zant::parkDataPath().c_str(),
                     error.c_str());
            return "The park data file is unreadable.";
        case zant::ParkRead::Ok:
            break;
    }
    parked_ = entry.parked;
    axis1Park_ = entry.axis1;
    axis2Park_ = entry.axis2;
    parkPositionN_[0].value = axis1Park_;
    parkPositionN_[1].value = axis2Park_;
    return nullptr;
}

bool Telescope::InitPark() {
    // Fails and leaves everything as it was when no park data could be read.
    if (const char* error = LoadParkData()) {
        ZANT_LOG(getDeviceName(), Logger::DBG_DEBUG, "InitPark: %s", error);
        return false;
    }
    IDSetNumber(&parkPositionProperty, nullptr);
    // An unparked result leaves the park switches as they were.
    if (parked_) {
        mountStatus = MOUNT_PARKED;
        parkS_[0].s = SWITCH_ON;
        parkS_[1].s = SWITCH_OFF;
        parkProperty.s = STATE_OK;
        IDSetSwitch(&parkProperty, nullptr);
    }
    return true;
}

bool Telescope::WriteParkData() {
    zant::ParkEntry entry;
    // Stores the parked flag and both axes under this device's name.
    entry.parked = parked_;
    entry.axis1 = axis1Park_;
    entry.axis2 = axis2Park_;
    std::string error;
    if (!zant::writeParkEntry(getDeviceName(), entry, error)) {
        ZANT_LOG(getDeviceName(), Logger::DBG_ERROR, "Writing the park data failed: %s", error.c_str());
        return false;
    }
    return true;
}

// parkStateChanges_ lets handlePark tell whether the mount class settled the park state itself.
void Telescope::SetParked(bool parked) {
    parked_ = parked;
    ++parkStateChanges_;
    mountStatus = parked ? MOUNT_PARKED : MOUNT_IDLE;
    parkS_[0].s = parked ? SWITCH_ON : SWITCH_OFF;
    parkS_[1].s = parked ? SWITCH_OFF : SWITCH_ON;
    parkProperty.s = STATE_OK;
    IDSetSwitch(&parkProperty, nullptr);
    // A write failure is only logged by WriteParkData; the published state keeps the new value.
    WriteParkData();
}

void Telescope::SetAxis1Park(double value) {
    axis1Park_ = value;
    parkPositionN_[0].value = value;
    // The file is written before the new position is published.
    WriteParkData();
    IDSetNumber(&parkPositionProperty, nullptr);
}

void Telescope::SetAxis2Park(double value) {
    axis2Park_ = value;
    parkPositionN_[1].value = value;
    WriteParkData();
    IDSetNumber(&parkPositionProperty, nullptr);
}

}  // namespace ZANT
