// Test harness for driver code: runs a driver's entry functions in the test process, without
// main and without pipes. It sets `me`, resets every process-wide framework state, feeds client
// messages through the same dispatch as the real loop, records in order everything the driver
// sends (defines, sets, deletes, messages, BLOBs, driver-log lines) and runs timers on a virtual
// clock that only the test moves.
//
//   zant::Harness h("zant_lx200gps");            // `me` is "zant_lx200gps"
//   h.getProperties();                          // <getp/>
//   h.newSwitches("LX200 GPS", "CONNECTION", {{"CONNECT", SWITCH_ON}});
//   h.advance(1000);                            // one second of timers
//   auto sets = h.find(zant::Event::Kind::Set, "EQUATORIAL_EOD_COORD");
//
// One Harness at a time. Device objects the test makes must not outlive it. A component's tests
// link the library `zantdriver_harness` beside their own core, whose entry functions the
// dispatch calls. The wall clock of the time helpers (ZANT::clockNow) is separate until a test
// binds it to the virtual clock with bindWallClock.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zant/event.h"
#include "zant/property.h"

namespace zant {

class Harness {
public:
    explicit Harness(const char* programName = "zant_test_driver");
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Client to driver, through the dispatch. False when the dispatch dropped the message.
    bool send(const std::string& xmlLine);
    void getProperties(const std::string& device = {});
    bool newNumbers(const std::string& device, const std::string& property,
                    const std::vector<std::pair<std::string, double>>& values);
    bool newSwitches(const std::string& device, const std::string& property,
                     const std::vector<std::pair<std::string, ISState>>& states);
    bool newTexts(const std::string& device, const std::string& property,
                  const std::vector<std::pair<std::string, std::string>>& texts);
    bool newBlob(const std::string& device, const std::string& property, const std::string& element,
                 const std::string& bytes, const std::string& format);

    // What the driver sent, in order (safe while worker threads send).
    std::vector<Event> events() const;
    std::vector<Event> take();  // returns and forgets
    void clear();
    // Events of one kind (and property, when given), in order.
    std::vector<Event> find(Event::Kind kind, const std::string& property = {}) const;
    std::optional<Event> last(Event::Kind kind, const std::string& property = {}) const;
    // Texts of every client message (IDMessage and logger lines) and of driver-log lines.
    std::vector<std::string> messages() const;
    std::vector<std::string> logLines() const;
    bool sawMessage(const std::string& needle) const;  // a message containing needle
    // The events as the client would read them on the wire, one line each.
    std::vector<std::string> wireLines() const;

    // Virtual clock: advancing runs every timer that falls due, each at its own deadline,
    // in deadline and arming order (timers they arm run too when due in the span).
    void advance(int64_t milliseconds);
    int64_t nowMs() const;
    // From now on ZANT::clockNow() reads startSeconds (since 1970) plus the virtual clock, to
    // the microsecond, so a driver's countdown follows advance() exactly.
    void bindWallClock(double startSeconds);
    // Runs what is due now (as the loop does after each message).
    int runDueTimers();

private:
    void record(const Event& ev);
    mutable std::mutex lock_;
    std::vector<Event> events_;
    int64_t nowMicros_ = 0;
};

}  // namespace zant
