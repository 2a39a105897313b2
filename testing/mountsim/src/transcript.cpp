// The simulator's record of a session, shared between its endpoint threads and the test.
#include "mountsim/transcript.h"

#include <cstdio>
#include <sstream>

namespace mountsim {

// Printable ASCII passes through. Control bytes, bytes from 0x7F up and the backslash itself
// become "\xNN", so a lone 0x06 shows as the four characters \x06 and a literal backslash cannot
// be mistaken for an escape.
std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

namespace {
// Quotes each item and joins them with ", ", e.g. [":GD#", ":Gc#"]; an empty list gives "[]".
std::string listText(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + printable(items[i]) + "\"";
    return out + "]";
}

// Arrows are drawn from the simulator's side: commands and noise come in, replies go out, and
// events are marked "==".
const char* kindName(Entry::Kind k) {
    switch (k) {
        case Entry::Kind::Command:
            return "<-";
        case Entry::Kind::Reply:
            return "->";
        case Entry::Kind::Noise:
            return "<~";
        case Entry::Kind::Event:
            return "==";
    }
    return "?";
}
}  // namespace

void Transcript::record(Entry::Kind kind, std::string bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Commands and noise both count as bytes received and replies as bytes sent; events count
        // in neither total.
        if (kind == Entry::Kind::Command || kind == Entry::Kind::Noise) in_ += bytes.size();
        if (kind == Entry::Kind::Reply) out_ += bytes.size();
        // The time stamp is taken under the same lock as the append, so entries stay in stamp
        // order.
        entries_.push_back({kind, std::move(bytes), Clock::now()});
    }
    // Notifies after the lock is released and wakes every waiter, so each one re-checks its own
    // predicate.
    changed_.notify_all();
}

// Returns a copy, so callers can iterate while endpoint threads keep recording.
std::vector<Entry> Transcript::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

// A mark is just the entry count now; pass it to commandsSince or waitBeyond to look only at what
// comes later.
std::size_t Transcript::mark() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

std::vector<std::string> Transcript::commandsSince(std::size_t mark) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // Only Command entries are taken; replies, noise and events in the range are skipped.
    for (std::size_t i = mark; i < entries_.size(); ++i)
        if (entries_[i].kind == Entry::Kind::Command) out.push_back(entries_[i].bytes);
    return out;
}

Check Transcript::exactCommandsSince(std::size_t mark, const std::vector<std::string>& expected) const {
    const auto got = commandsSince(mark);
    // A default Check is a pass; a failure carries both lists for the test message.
    if (got == expected) return {};
    return {false, "expected commands " + listText(expected) + "\n     received " + listText(got)};
}

Check Transcript::hasSubsequence(const std::vector<std::string>& expected) const {
    const auto got = commandsSince(0);
    std::size_t next = 0;
    // Matches greedily in order. Other commands may sit between the expected ones, but their order
    // must hold, so {":GR#", ":Gc#"} passes against [":GR#", ":GD#", ":Gc#"] and the reverse does
    // not. An empty list always passes.
    for (const auto& c : got)
        if (next < expected.size() && c == expected[next]) ++next;
    if (next == expected.size()) return {};
    // Here next < expected.size(), so expected[next] is the first command that was never found.
    return {false, "missing \"" + printable(expected[next]) + "\" of " + listText(expected) +
                       " in order\n     received " + listText(got)};
}

// The caller must already hold mutex_; count and the wait predicate both call this under the lock.
std::size_t Transcript::countLocked(const Pattern& pattern, Entry::Kind kind) const {
    std::size_t n = 0;
    for (const auto& e : entries_)
        if (e.kind == kind && pattern.matches(e.bytes)) ++n;
    return n;
}

std::size_t Transcript::count(const Pattern& pattern, Entry::Kind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countLocked(pattern, kind);
}

std::optional<Entry> Transcript::find(const Pattern& pattern, Entry::Kind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_)
        if (e.kind == kind && pattern.matches(e.bytes)) return e;
    return std::nullopt;
}

bool Transcript::waitForCount(const Pattern& pattern, std::size_t n, std::chrono::milliseconds deadline,
                              Entry::Kind kind) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting and after every record. A false result means the
    // deadline passed first.
    return changed_.wait_for(lock, deadline, [&] { return countLocked(pattern, kind) >= n; });
}

bool Transcript::waitBeyond(std::size_t known, std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return entries_.size() > known; });
}

std::size_t Transcript::bytesIn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_;
}

std::size_t Transcript::bytesOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string Transcript::show(const Entry& e) {
    return std::string(kindName(e.kind)) + " " + printable(e.bytes);
}

std::string Transcript::dump() const {
    std::ostringstream out;
    // entries() copies under the lock, so the formatting runs unlocked.
    for (const auto& e : entries()) out << show(e) << "\n";
    return out.str();
}

}  // namespace mountsim
