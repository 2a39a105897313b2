// The driver logger: level filtering, the added debug levels and their tags.
#include "zant/logger.h"

#include <cstdarg>
#include <cstring>

#include "outbox.h"
#include "registry.h"

namespace ZANT {

namespace {
// Added debug levels are the bits 0x10, 0x20, 0x40 and 0x80, in the order addDebugLevel hands them
// out. All four fall inside the 0xF8 mask that isEnabled tests.
constexpr unsigned FIRST_ADDED = 0x10;
constexpr int MAX_ADDED = 4;

// Keeps only the file name without directory or suffix, cut at the first dot: "src/logger.cpp"
// gives "logger" and "a/b.c.d" gives "b". A null unit gives an empty string, and emit then prints
// no location.
std::string unitName(const char* unit) {
    if (!unit) return {};
    const char* base = std::strrchr(unit, '/');
    std::string s = base ? base + 1 : unit;
    const auto dot = s.find('.');
    if (dot != std::string::npos) s.resize(dot);
    return s;
}
}  // namespace

Logger& Logger::getInstance() {
    static Logger* instance = new Logger;  // never destroyed: static destructors log at exit
    return *instance;
}

unsigned Logger::addDebugLevel(const char* name, const char* tag) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (added_ < MAX_ADDED) {
            tags_[added_] = tag ? tag : "";
            // Returns the bit before it increments added_, so the first call gets 0x10 and the
            // fourth gets 0x80.
            return FIRST_ADDED << added_++;
        }
    }
    // This runs only after the block above has released lock_. print takes the same non-recursive
    // mutex in isEnabled, so calling it while still holding the lock would deadlock.
    print(nullptr, DBG_WARNING, __FILE__, __LINE__, "No debug level left for %s.", name ? name : "(unnamed)");
    return 0;
}

bool Logger::isEnabled(unsigned level) const {
    // Level 0, which a failed addDebugLevel returns, is treated as plain debug output.
    if (level == 0) level = DBG_DEBUG;
    // Errors, warnings and session messages always pass, whether debug output is on or off.
    if (level & (DBG_ERROR | DBG_WARNING | DBG_SESSION)) return true;
    std::lock_guard<std::mutex> lock(lock_);
    return debug_ && (level & 0xF8u) != 0;
}

void Logger::print(const char* device, unsigned level, const char* unit, int line, const char* fmt, ...) {
    if (!fmt || !isEnabled(level)) return;
    if (level == 0) level = DBG_DEBUG;
    zant::Event ev;
    ev.kind = zant::Event::Kind::Message;
    ev.device = device ? device : "";
    ev.timestamp = zant::timestampNow();
    ev.level = static_cast<int>(level);
    ev.unit = unitName(unit);
    ev.line = line;
    // The most severe bit wins when several are set. Otherwise the lowest added bit that is set
    // picks the tag, and an empty tag (registered with a null tag) falls back to "DEBUG".
    if (level & DBG_ERROR)
        ev.levelTag = "ERROR";
    else if (level & DBG_WARNING)
        ev.levelTag = "WARNING";
    else if (level & DBG_SESSION)
        ev.levelTag = "INFO";
    else if (level & DBG_DEBUG)
        ev.levelTag = "DEBUG";
    else {
        std::lock_guard<std::mutex> lock(lock_);
        for (int i = 0; i < added_; ++i)
            if (level & (FIRST_ADDED << i)) {
                ev.levelTag = tags_[i];
                break;
            }
        if (ev.levelTag.empty()) ev.levelTag = "DEBUG";
    }
    va_list ap;
    // Formatting happens only after the level check, so disabled levels cost no vsnprintf.
    va_start(ap, fmt);
    ev.message = zant::vformat(fmt, ap);
    va_end(ap);
    zant::emit(ev);
}

void Logger::setDebug(bool on) {
    std::lock_guard<std::mutex> lock(lock_);
    debug_ = on;
}

bool Logger::debugOn() const {
    std::lock_guard<std::mutex> lock(lock_);
    return debug_;
}

void Logger::reset() {
    std::lock_guard<std::mutex> lock(lock_);
    debug_ = false;
    // Clearing added_ makes the next addDebugLevel return 0x10 again.
    added_ = 0;
    for (auto& t : tags_) t.clear();
}

}  // namespace ZANT
