// The test harness: capture sink, virtual clock and a reset of all framework state.
#include "zant/harness.h"

#include "dispatch.h"
#include "outbox.h"
#include "registry.h"
#include "timers.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"
#include "zant/wire.h"

namespace zant {

namespace {
void resetFramework() {
    // Clears all framework-wide state, so each Harness starts from the same state and leaves
    // nothing behind for the next one.
    resetRegistry();
    resetSnoops();
    resetTimers();
    ZANT::Logger::getInstance().reset();
    resetOutput();
    tty_set_debug(0);
    tty_clr_trailing_read_lf(0);
    tty_set_gemini_udp_format(0);
    ZANT::setClockForTests({});
}

template <class T, class F>
std::string elements(const std::vector<std::pair<std::string, T>>& items, F text) {
    std::string s;
    // Each pair becomes <e n="name">text</e>; the name is escaped here, and the text is whatever F
    // returns for the value.
    for (const auto& it : items) s += "<e n=\"" + wire::escape(it.first) + "\">" + text(it.second) + "</e>";
    return s;
}

std::string head(const char* tag, const std::string& device, const std::string& property) {
    return std::string("<") + tag + " d=\"" + wire::escape(device) + "\" p=\"" + wire::escape(property) +
           "\">";
}
}  // namespace

Harness::Harness(const char* programName) {
    // The reset runs before the sink and timer clock are installed, so it cannot remove them.
    resetFramework();
    setProgramName(programName);
    setEventSink([this](const Event& ev) { record(ev); });
    // Timers read the virtual time under the lock, since advance changes it.
    setTimerClock([this] {
        std::lock_guard<std::mutex> lock(lock_);
        return nowMicros_;
    });
}

Harness::~Harness() {
    // The sink is detached before the reset, so nothing reaches record once the harness is being
    // destroyed.
    setEventSink(nullptr);
    resetFramework();
}

void Harness::record(const Event& ev) {
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back(ev);
    // Blob bytes behind blobData are copied into blob and the pointer is cleared, so stored events
    // hold their own data.
    for (auto& e : events_.back().elements) {
        if (e.blobData) e.blob.assign(e.blobData, e.blobData + e.blobLen);
        e.blobData = nullptr;
        e.blobLen = 0;
    }
}

bool Harness::send(const std::string& xmlLine) {
    const bool ok = dispatchLine(xmlLine);
    // Timers due at the current virtual time run right after the line is dispatched; the result is
    // the dispatch result only.
    runDueTimers();
    return ok;
}

void Harness::getProperties(const std::string& device) {
    // An empty device name asks for the properties of every device.
    send(device.empty() ? "<getp/>" : "<getp d=\"" + wire::escape(device) + "\"/>");
}

bool Harness::newNumbers(const std::string& device, const std::string& property,
                         const std::vector<std::pair<std::string, double>>& values) {
    return send(head("newn", device, property) +
                elements(values, [](double v) { return wire::formatNumber(v); }) + "</newn>");
}

bool Harness::newSwitches(const std::string& device, const std::string& property,
                          const std::vector<std::pair<std::string, ISState>>& states) {
    return send(head("news", device, property) +
                elements(states, [](ISState s) { return std::string(wire::switchName(s)); }) + "</news>");
}

bool Harness::newTexts(const std::string& device, const std::string& property,
                       const std::vector<std::pair<std::string, std::string>>& texts) {
    return send(head("newt", device, property) +
                elements(texts, [](const std::string& t) { return wire::escape(t); }) + "</newt>");
}

bool Harness::newBlob(const std::string& device, const std::string& property, const std::string& element,
                      const std::string& bytes, const std::string& format) {
    // sz is the raw byte count; the content is the bytes base64-encoded.
    return send(head("newb", device, property) + "<e n=\"" + wire::escape(element) + "\" sz=\"" +
                std::to_string(bytes.size()) + "\" f=\"" + wire::escape(format) + "\">" +
                wire::base64Encode(bytes.data(), bytes.size()) + "</e></newb>");
}

std::vector<Event> Harness::events() const {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
}

std::vector<Event> Harness::take() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<Event> out;
    // Swapping under the lock hands back every event so far and leaves the list empty in one step.
    out.swap(events_);
    return out;
}

void Harness::clear() {
    take();
}

std::vector<Event> Harness::find(Event::Kind kind, const std::string& property) const {
    std::vector<Event> out;
    for (auto& ev : events())
        if (ev.kind == kind && (property.empty() || ev.property == property)) out.push_back(ev);
    return out;
}

std::optional<Event> Harness::last(Event::Kind kind, const std::string& property) const {
    auto all = find(kind, property);
    if (all.empty()) return std::nullopt;
    return all.back();
}

std::vector<std::string> Harness::messages() const {
    std::vector<std::string> out;
    for (auto& ev : events())
        if (ev.kind == Event::Kind::Message)
            out.push_back(ev.message);
        else if (ev.kind != Event::Kind::Log && !ev.message.empty())
            out.push_back(ev.message);
    return out;
}

std::vector<std::string> Harness::logLines() const {
    std::vector<std::string> out;
    for (auto& ev : events())
        if (ev.kind == Event::Kind::Log) out.push_back(ev.message);
    return out;
}

bool Harness::sawMessage(const std::string& needle) const {
    for (auto& m : messages())
        if (m.find(needle) != std::string::npos) return true;
    return false;
}

std::vector<std::string> Harness::wireLines() const {
    std::vector<std::string> out;
    for (auto& ev : events())
        if (ev.kind != Event::Kind::Log) out.push_back(toWire(ev));
    return out;
}

void Harness::advance(int64_t milliseconds) {
    int64_t target;
    {
        std::lock_guard<std::mutex> lock(lock_);
        target = nowMicros_ + milliseconds * 1000;
    }
    // The clock steps to each due deadline in turn, so timers re-armed while stepping also fire in
    // order: with a 1000 ms timer, advance(2500) from 0 fires at 1000 and 2000, then leaves the
    // clock at 2500.
    for (int guard = 0; guard < 1000000; ++guard) {
        const int64_t next = nextTimerDeadline();
        // A negative deadline means no timer is pending.
        if (next < 0 || next > target) break;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // An overdue deadline does not move the clock backwards.
            if (next > nowMicros_) nowMicros_ = next;
        }
        zant::runDueTimers();
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        nowMicros_ = target;
    }
    zant::runDueTimers();
}

void Harness::bindWallClock(double startSeconds) {
    ZANT::setClockForTests([this, startSeconds] {
        std::lock_guard<std::mutex> lock(lock_);
        // Wall time is the start plus virtual time: start 1000 s at 2,500,000 µs gives 1002.5 s.
        return startSeconds + static_cast<double>(nowMicros_) / 1e6;
    });
}

int64_t Harness::nowMs() const {
    std::lock_guard<std::mutex> lock(lock_);
    // Integer division truncates: 1999 µs reads as 1 ms.
    return nowMicros_ / 1000;
}

int Harness::runDueTimers() {
    return zant::runDueTimers();
}

}  // namespace zant
