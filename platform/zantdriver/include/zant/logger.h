// The driver logger: each line goes to the client as a message with its level tag and to
// standard error with a timestamp. Debug and added levels pass only while "DEBUG" is on, and a
// line that does not pass is never formatted.
#pragma once
#include <mutex>
#include <string>

namespace ZANT {

class Logger {
public:
    enum Level : unsigned {
        DBG_ERROR = 0x1,
        DBG_WARNING = 0x2,
        DBG_SESSION = 0x4,  // informational
        DBG_DEBUG = 0x8,
    };

    static Logger& getInstance();

    // The next free level bit of 0x10, 0x20, 0x40, 0x80; 0 with a warning once all are taken.
    unsigned addDebugLevel(const char* name, const char* tag);
    // Level 0 counts as debug. `unit` may be a path or a file name: it is cut to its base name
    // without extension.
    void print(const char* device, unsigned level, const char* unit, int line, const char* fmt, ...)
        __attribute__((format(printf, 6, 7)));
    bool isEnabled(unsigned level) const;

    // Set by a device's "DEBUG" switch: on enables level 8 and every added level.
    void setDebug(bool on);
    bool debugOn() const;

    void reset();  // forget added levels, debug off (test harness)

private:
    Logger() = default;
    mutable std::mutex lock_;
    bool debug_ = false;
    int added_ = 0;
    std::string tags_[4];
};

}  // namespace ZANT

// Logs through the logger with this source unit and line, e.g.
//   ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Slewing to %s", text);
// The arguments of a line that does not pass are not even evaluated.
#define ZANT_LOG(device, level, ...)                                                  \
    do {                                                                              \
        ZANT::Logger& zantLogger_ = ZANT::Logger::getInstance();                      \
        const unsigned zantLevel_ = (level);                                          \
        if (zantLogger_.isEnabled(zantLevel_))                                        \
            zantLogger_.print((device), zantLevel_, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)
