// The single way out of the driver: serialises events to wire lines under one lock, so worker
// threads and the loop never interleave bytes, and notes a broken standard output.
#include "outbox.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "zant/wire.h"

namespace zant {

namespace {
// Never destroyed: devices deleted by static destructors at exit still log and send.
struct OutState {
    // A single mutex covers both the sink calls and the raw writes, so two threads' lines never
    // mix.
    std::mutex lock;
    EventSink sink;  // guarded by lock
};
OutState& state() {
    static OutState* s = new OutState;
    return *s;
}
// Atomic because outputBroken reads it without taking the output lock.
std::atomic<bool> broken{false};

// Loops over partial writes and retries on EINTR. Any other error returns false, and the caller
// then marks standard output broken.
bool writeFd(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Builds ` name="value"` with the value escaped; the leading space lets calls be chained.
std::string attr(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + wire::escape(value) + "\"";
}

std::string vectorTag(const Event& ev) {
    const char* prefix = ev.kind == Event::Kind::Define ? "def" : "set";
    // The char type is appended to the prefix: a define of type 'n' gives "defn", and a set of
    // type 'b' gives "setb".
    return std::string(prefix) + ev.type;
}

// Non-BLOB elements carry their escaped value. A BLOB is base64-encoded from the borrowed blobData
// pointer when one is set, or otherwise from the bytes it owns.
void appendElementText(std::string& s, const Event& ev, const EventElement& e) {
    if (ev.type != 'b')
        s += wire::escape(e.value);
    else if (e.blobData)
        wire::base64Append(s, e.blobData, e.blobLen);
    else
        wire::base64Append(s, e.blob.data(), e.blob.size());
}
}  // namespace

std::string timestampNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // gmtime_r gives UTC and needs no shared static buffer, so threads can call it concurrently.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

std::string toWire(const Event& ev) {
    std::string s;
    switch (ev.kind) {
        case Event::Kind::Log:
            // Log events have no wire form; emit sends them only to standard error.
            return {};
        case Event::Kind::Message:
            s = "<msg";
            if (!ev.device.empty()) s += attr("d", ev.device);
            s += attr("ts", ev.timestamp);
            if (!ev.levelTag.empty()) s += attr("lv", ev.levelTag);
            s += ">" + wire::escape(ev.message) + "</msg>";
            return s;
        case Event::Kind::Ask:
            s = "<getp" + attr("d", ev.device);
            if (!ev.property.empty()) s += attr("p", ev.property);
            return s + "/>";
        case Event::Kind::Delete:
            s = "<del" + attr("d", ev.device);
            if (!ev.property.empty()) s += attr("p", ev.property);
            s += attr("ts", ev.timestamp);
            if (!ev.message.empty()) s += attr("m", ev.message);
            return s + "/>";
        case Event::Kind::Define:
        case Event::Kind::Set:
            break;
    }
    // Define and Set share one layout. Only a define carries label and group, lights ('l') carry
    // no permission or timeout, and only switches carry a rule.
    const bool def = ev.kind == Event::Kind::Define;
    const std::string tag = vectorTag(ev);
    s = "<" + tag + attr("d", ev.device) + attr("p", ev.property);
    if (def) {
        s += attr("l", ev.label) + attr("g", ev.group);
        if (ev.type != 'l') s += attr("pm", wire::permName(ev.perm));
        if (ev.type == 's') s += attr("r", wire::ruleName(ev.rule));
    }
    s += attr("st", wire::stateName(ev.state));
    if (ev.type != 'l') s += attr("to", wire::formatNumber(ev.timeout));
    s += attr("ts", ev.timestamp);
    if (!ev.message.empty()) s += attr("m", ev.message);
    s += ">";
    if (ev.type == 'b') {
        // Room for the encoded bytes, the markup and the line feed: a large BLOB is then
        // encoded straight into its line and never copied again.
        std::size_t room = s.size() + 64;
        for (const auto& e : ev.elements)
            room += ((e.blobData ? e.blobLen : e.blob.size()) + 2) / 3 * 4 + 128 + e.name.size() + e.format.size();
        s.reserve(room);
    }
    for (const auto& e : ev.elements) {
        s += "<e" + attr("n", e.name);
        if (def) s += attr("l", e.label);
        if (ev.type == 'n' && def) {
            s += attr("fm", e.format) + attr("mn", wire::formatNumber(e.min)) +
                 attr("mx", wire::formatNumber(e.max)) + attr("sp", wire::formatNumber(e.step));
        }
        if (ev.type == 'b') {
            if (def)
                s += attr("f", e.format);
            else
                s += attr("sz", std::to_string(e.size)) + attr("f", e.format);
        }
        s += ">";
        appendElementText(s, ev, e);
        s += "</e>";
    }
    s += "</" + tag + ">";
    return s;
}

void emit(const Event& ev) {
    OutState& st = state();
    std::lock_guard<std::mutex> lock(st.lock);
    // While a sink is installed it receives every event. Nothing then goes to standard error or
    // standard output.
    if (st.sink) {
        st.sink(ev);
        return;
    }
    if (ev.kind == Event::Kind::Log) {
        (void)writeFd(STDERR_FILENO, ev.timestamp + ": " + wire::sanitize(ev.message) + "\n");
        return;
    }
    // Only messages that carry a level tag, which Logger::print sets and IDMessage does not, are
    // also copied to standard error, as "timestamp: [TAG] unit:line device: text".
    if (ev.kind == Event::Kind::Message && !ev.levelTag.empty()) {
        std::string where = ev.unit.empty() ? "" : " " + ev.unit + ":" + std::to_string(ev.line);
        (void)writeFd(STDERR_FILENO, ev.timestamp + ": [" + ev.levelTag + "]" + where + " " + ev.device +
                                         ": " + wire::sanitize(ev.message) + "\n");
    }
    // After a failed write, wire lines are dropped, but standard error copies still go out.
    if (broken.load()) return;
    std::string line = toWire(ev);
    line += '\n';
    // The line feed is added here because toWire returns the line without it.
    if (!writeFd(STDOUT_FILENO, line)) broken.store(true);
}

EventSink setEventSink(EventSink s) {
    OutState& st = state();
    std::lock_guard<std::mutex> lock(st.lock);
    // Swapping returns the previous sink. Passing an empty function restores standard output and
    // standard error.
    std::swap(st.sink, s);
    return s;
}

bool outputBroken() {
    return broken.load();
}
void resetOutput() {
    // Clears only the broken flag; it does not touch the installed sink.
    broken.store(false);
}

void logLine(const std::string& text) {
    Event ev;
    ev.kind = Event::Kind::Log;
    ev.timestamp = timestampNow();
    ev.message = text;
    emit(ev);
}

}  // namespace zant
