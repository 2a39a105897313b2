// A mount class for the telescope tests: derives from the telescope and the three mix-ins,
// records every mount operation it is asked for and answers with scripted results. The
// fixture drives it through its own handlers, with the harness capturing what it sends and a
// virtual clock that the test moves.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "timers.h"
#include "zant/focuser.h"
#include "zant/guider.h"
#include "zant/harness.h"
#include "zant/telescope.h"
#include "zant/weather.h"
#include "zanttest/tempdir.h"

namespace zanttest {

// The overrides below take one of three shapes. Some record the call and answer from `answer`.
// Some record the call and return a fixed state. The rest hand over to the base class when a
// use-default flag is set.
class TestMount : public ZANT::Telescope,
                  public ZANT::GuiderInterface,
                  public ZANT::FocuserInterface,
                  public ZANT::WeatherInterface {
public:
    // The focuser and weather interfaces receive this device to define their properties on.
    // Capability and slew-rate count are set in the body, before any property is built.
    explicit TestMount(uint32_t capability = 0x13F, int slewRates = 4, std::string deviceName = "Test Mount")
        : FocuserInterface(this), WeatherInterface(this), name_(std::move(deviceName)) {
        SetTelescopeCapability(capability, slewRates);
    }
    const char* getDefaultName() override { return name_.c_str(); }

    // trackModes, focuserCapability and parkKind are read here, so a test must change them after
    // make() and before initProperties runs. Track modes are named by index and only the first
    // starts on: with the default of 4 they are TRACK_MODE_0 to TRACK_MODE_3, with TRACK_MODE_0
    // selected. The result is true whatever Telescope::initProperties returned.
    bool initProperties() override {
        Telescope::initProperties();
        for (int i = 0; i < trackModes; ++i) {
            const std::string n = "TRACK_MODE_" + std::to_string(i);
            AddTrackMode(n.c_str(), n.c_str(), i == 0);
        }
        initGuiderProperties(getDeviceName(), GUIDE_TAB);
        FocuserInterface::SetCapability(focuserCapability);
        FocuserInterface::initProperties(FOCUS_TAB);
        WeatherInterface::initProperties("Weather", "Weather");
        addParameter("WEATHER_TEMPERATURE", "Temperature (C)", -40, 85, 15);
        addParameter("WEATHER_HUMIDITY", "Humidity %", 0, 100, 15);
        setCriticalParameter("WEATHER_TEMPERATURE");
        SetParkDataType(parkKind);
        addAuxControls();
        return true;
    }
    // The two guide properties follow the connection: defined while connected, deleted otherwise.
    // The focuser and weather interfaces then update their own properties, after the telescope has
    // updated its own.
    bool updateProperties() override {
        Telescope::updateProperties();
        if (isConnected()) {
            defineNumber(&guideNSProperty);
            defineNumber(&guideWEProperty);
        } else {
            deleteProperty(guideNSProperty.name);
            deleteProperty(guideWEProperty.name);
        }
        FocuserInterface::updateProperties();
        WeatherInterface::updateProperties();
        return true;
    }
    // Order matters here. A name containing "FOCUS_" is settled by the focuser alone, even when it
    // refuses, so such a property never reaches the telescope. The guider gets the next chance,
    // then the weather interface, and a true from either ends the search; everything else goes to
    // Telescope. A null name skips the focus check and is passed on.
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override {
        if (name && std::strstr(name, "FOCUS_"))
            return FocuserInterface::processNumber(dev, name, values, names, n);
        if (processGuiderProperties(name, values, names, n)) return true;
        if (WeatherInterface::processNumber(dev, name, values, names, n)) return true;
        return Telescope::ISNewNumber(dev, name, values, names, n);
    }
    // Switch names containing "FOCUS", with or without an underscore, go only to the focuser's
    // processSwitch, which the using-declaration below names. Every other switch reaches
    // Telescope.
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override {
        if (name && std::strstr(name, "FOCUS")) return processSwitch(dev, name, states, names, n);
        return Telescope::ISNewSwitch(dev, name, states, names, n);
    }
    // Telescope's result is ignored and the focuser's is returned. No weather items are written
    // here.
    bool saveConfigItems(FILE* fp) override {
        Telescope::saveConfigItems(fp);
        return FocuserInterface::saveConfigItems(fp);
    }

    // Recording and scripted answers: `answer[op]` (default true) is what `op` returns.
    bool record(const std::string& call, const char* op) {
        calls.push_back(call);
        auto it = answer.find(op);
        return it == answer.end() || it->second;
    }
    // Every argument is converted to a double, so integers, bools and enums all print through %g:
    // fmt("Goto %g %g", 5.5, 30) gives "Goto 5.5 30", and true prints as 1. Arguments the format
    // does not name are passed but not read, and the result is cut to 127 characters.
    static std::string fmt(const char* f, double a, double b = 0, double c = 0) {
        char buf[128];
        std::snprintf(buf, sizeof buf, f, a, b, c);
        return buf;
    }

    bool Goto(double ra, double dec) override { return record(fmt("Goto %g %g", ra, dec), "Goto"); }
    bool Sync(double ra, double dec) override { return record(fmt("Sync %g %g", ra, dec), "Sync"); }
    // Direction and command are enums, so they print as their numeric values, for example "MoveNS
    // 0 1".
    bool MoveNS(ZANT_DIR_NS d, TelescopeMotionCommand c) override {
        return record(fmt("MoveNS %g %g", d, c), "MoveNS");
    }
    bool MoveWE(ZANT_DIR_WE d, TelescopeMotionCommand c) override {
        return record(fmt("MoveWE %g %g", d, c), "MoveWE");
    }
    bool Abort() override { return record("Abort", "Abort"); }
    bool Park() override { return record("Park", "Park"); }
    // With useDefaultUnPark the call is recorded without consulting answer, and Telescope::UnPark
    // decides the result.
    bool UnPark() override {
        if (useDefaultUnPark) {
            calls.push_back("UnPark");
            return Telescope::UnPark();
        }
        return record("UnPark", "UnPark");
    }
    bool SetSlewRate(int i) override { return record(fmt("SetSlewRate %g", i), "SetSlewRate"); }
    // With useDefaultTrack nothing is recorded and the telescope's own handling runs; the two
    // tracking overrides below do the same.
    bool SetTrackMode(uint8_t m) override {
        if (useDefaultTrack) return Telescope::SetTrackMode(m);
        return record(fmt("SetTrackMode %g", m), "SetTrackMode");
    }
    bool SetTrackEnabled(bool e) override {
        if (useDefaultTrack) return Telescope::SetTrackEnabled(e);
        return record(fmt("SetTrackEnabled %g", e), "SetTrackEnabled");
    }
    bool SetTrackRate(double r, double d) override {
        if (useDefaultTrack) return Telescope::SetTrackRate(r, d);
        return record(fmt("SetTrackRate %g %g", r, d), "SetTrackRate");
    }
    // The park position changes before the scripted answer is looked up, so a false answer still
    // leaves axis 1 at 12.5 and axis 2 at 45.
    bool SetCurrentPark() override {
        SetAxis1Park(12.5);
        SetAxis2Park(45);
        return record("SetCurrentPark", "SetCurrentPark");
    }
    // Likewise, axis 1 is left at 0 and axis 2 at 90 even when the answer is false.
    bool SetDefaultPark() override {
        SetAxis1Park(0);
        SetAxis2Park(90);
        return record("SetDefaultPark", "SetDefaultPark");
    }
    // Formatted here rather than with fmt because the date fields are integers. Seconds are
    // rounded to a whole number, so 7.6 prints as 08, and the offset prints with %g.
    bool updateTime(ln_date* utc, double offset) override {
        char buf[128];
        std::snprintf(buf, sizeof buf, "updateTime %04d-%02d-%02d %02d:%02d:%02.0f %g", utc->years,
                      utc->months, utc->days, utc->hours, utc->minutes, utc->seconds, offset);
        return record(buf, "updateTime");
    }
    bool updateLocation(double lat, double lon, double elev) override {
        return record(fmt("updateLocation %g %g %g", lat, lon, elev), "updateLocation");
    }
    // Without onHandshake every connection attempt succeeds; setting it lets a test script a
    // failed handshake.
    bool Handshake() override { return onHandshake ? onHandshake() : true; }
    // Recorded on every poll; onPoll lets a test change the mount's state at that moment, and the
    // poll always reports success.
    bool ReadScopeStatus() override {
        calls.push_back("ReadScopeStatus");
        if (onPoll) onPoll();
        return true;
    }

    IPState GuideNorth(uint32_t ms) override { return guide(fmt("GuideNorth %g", ms)); }
    IPState GuideSouth(uint32_t ms) override { return guide(fmt("GuideSouth %g", ms)); }
    IPState GuideEast(uint32_t ms) override { return guide(fmt("GuideEast %g", ms)); }
    IPState GuideWest(uint32_t ms) override { return guide(fmt("GuideWest %g", ms)); }
    // All four guide directions share this. The pulse length in ms is recorded, and guideAnswer
    // (BUSY unless a test changes it) is returned.
    IPState guide(const std::string& call) {
        calls.push_back(call);
        return guideAnswer;
    }

    // The three focuser moves are recorded but not scripted; each returns BUSY whatever answer
    // holds.
    IPState MoveFocuser(FocusDirection d, int speed, uint16_t ms) override {
        calls.push_back(fmt("MoveFocuser %g %g %g", d, speed, ms));
        return STATE_BUSY;
    }
    IPState MoveAbsFocuser(uint32_t ticks) override {
        calls.push_back(fmt("MoveAbsFocuser %g", ticks));
        return STATE_BUSY;
    }
    IPState MoveRelFocuser(FocusDirection d, uint32_t ticks) override {
        calls.push_back(fmt("MoveRelFocuser %g %g", d, ticks));
        return STATE_BUSY;
    }
    // Abort, reverse and speed go through record, so answer can make them fail.
    bool AbortFocuser() override { return record("AbortFocuser", "AbortFocuser"); }
    bool ReverseFocuser(bool e) override { return record(fmt("ReverseFocuser %g", e), "ReverseFocuser"); }
    bool SetFocuserSpeed(int s) override { return record(fmt("SetFocuserSpeed %g", s), "SetFocuserSpeed"); }
    // Always reports OK and changes no parameter.
    IPState refreshWeather() override { return STATE_OK; }

    using FocuserInterface::processNumber;
    using FocuserInterface::processSwitch;
    using WeatherInterface::setParameterValue;
    using WeatherInterface::syncCriticalParameters;

    // Read only by initProperties, as the number of TRACK_MODE_n entries to add.
    int trackModes = 4;
    // Passed unchanged to FocuserInterface::SetCapability in initProperties.
    uint32_t focuserCapability = 44;
    TelescopeParkData parkKind = PARKDATA_AZ_ALT;
    bool useDefaultUnPark = false;
    bool useDefaultTrack = false;
    // What every guide pulse returns.
    IPState guideAnswer = STATE_BUSY;
    // Keyed by the bare operation name that record receives; an absent key means success.
    std::map<std::string, bool> answer;
    // Every recorded call, in order; connect() clears it.
    std::vector<std::string> calls;
    // Both hooks are optional. An empty onPoll does nothing, and an empty onHandshake means
    // success.
    std::function<void()> onPoll;
    std::function<bool()> onHandshake;

private:
    // Backs getDefaultName, whose returned pointer stays valid while the mount lives and the name
    // is not reassigned.
    std::string name_;
};

// A temporary HOME, the harness, one mount, and request helpers that go through the mount's
// own handlers (as a mount class's calls do) and then run what the loop would run.
struct MountFixture : ::testing::Test {
    // Declared first, so the temporary HOME exists before the harness and mount are built and
    // outlives them. Members are destroyed in reverse order, so the mount goes before the harness.
    ScopedHome home;
    zant::Harness h;
    std::unique_ptr<TestMount> m;

    // Replaces and destroys any earlier mount. Tests adjust the returned mount's fields before
    // start().
    TestMount& make(uint32_t capability = 0x13F, int rates = 4, const std::string& name = "Test Mount") {
        m = std::make_unique<TestMount>(capability, rates, name);
        return *m;
    }
    // Calls the mount directly with a null device, which asks for every property, and does not go
    // through current.
    void start() { m->ISGetProperties(nullptr); }
    // Simulation is switched on before CONNECT. Then calls is cleared, so a test sees only what
    // happens after the connection.
    void connect() {
        switches("SIMULATION", {{"ENABLE", SWITCH_ON}});
        switches("CONNECTION", {{"CONNECT", SWITCH_ON}});
        m->calls.clear();
    }
    void disconnect() { switches("CONNECTION", {{"DISCONNECT", SWITCH_ON}}); }

    // names points into the strings of v, which is a by-value parameter and so outlives the
    // handler call; data() gives the non-const char* the handler signature wants. After the
    // handler, due timers run as the loop would run them after a dispatch, and the handler's own
    // result is returned.
    bool numbers(const char* property, std::vector<std::pair<std::string, double>> v) {
        std::vector<double> values;
        std::vector<char*> names;
        for (auto& e : v) {
            values.push_back(e.second);
            names.push_back(e.first.data());
        }
        const bool ok = m->ISNewNumber(m->getDeviceName(), property, values.data(), names.data(),
                                       static_cast<int>(v.size()));
        h.runDueTimers();
        return ok;
    }
    // Same as numbers, for switch states.
    bool switches(const char* property, std::vector<std::pair<std::string, ISState>> v) {
        std::vector<ISState> states;
        std::vector<char*> names;
        for (auto& e : v) {
            states.push_back(e.second);
            names.push_back(e.first.data());
        }
        const bool ok = m->ISNewSwitch(m->getDeviceName(), property, states.data(), names.data(),
                                       static_cast<int>(v.size()));
        h.runDueTimers();
        return ok;
    }
    // Both the values and the names point into v's strings, which live until the handler returns.
    bool texts(const char* property, std::vector<std::pair<std::string, std::string>> v) {
        std::vector<char*> values, names;
        for (auto& e : v) {
            values.push_back(e.second.data());
            names.push_back(e.first.data());
        }
        const bool ok = m->ISNewText(m->getDeviceName(), property, values.data(), names.data(),
                                     static_cast<int>(v.size()));
        h.runDueTimers();
        return ok;
    }

    // Whether the property is defined now, from what the client saw.
    bool defined(const std::string& property) const {
        bool on = false;
        for (const auto& e : h.events()) {
            if (e.property != property) continue;
            if (e.kind == zant::Event::Kind::Define) on = true;
            if (e.kind == zant::Event::Kind::Delete) on = false;
        }
        return on;
    }
    // The number of events of that kind the harness recorded for the property.
    int count(zant::Event::Kind kind, const std::string& property) const {
        return static_cast<int>(h.find(kind, property).size());
    }
    // The last update (define or set) of a property, as the client saw it.
    zant::Event lastSeen(const std::string& property) const {
        zant::Event out;
        for (const auto& e : h.events())
            if (e.property == property &&
                (e.kind == zant::Event::Kind::Set || e.kind == zant::Event::Kind::Define))
                out = e;
        return out;
    }
    // The name of the first element whose value is "On", or an empty string when none is on.
    static std::string onElement(const zant::Event& e) {
        for (const auto& el : e.elements)
            if (el.value == "On") return el.name;
        return "";
    }
};

}  // namespace zanttest
