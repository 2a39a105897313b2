// One diagnostic log channel. Off unless the marker file "." + key in the home folder holds a
// nonzero level; its lines go to a shared log file in the home folder through its own handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "TYXConstants.h"

class TYXLog {
public:
    TYXLog(const std::string& fileName, const std::string& markerKey, const std::string& tag);
    ~TYXLog();
    TYXLog(const TYXLog&) = delete;
    TYXLog& operator=(const TYXLog&) = delete;

    // Reads the marker and switches the channel on or off accordingly.
    void TestForLogging();

    bool Open();
    void Close();
    bool IsLogFileOpen() const { return fd_ >= 0; }

    bool LoggingEnabled() const { return enabled_; }
    bool LoggingEnabled(int level) const { return enabled_ && level <= level_; }
    int LogLevel() const { return level_; }

    // One line from a format and its arguments; the message is cut at 1024 characters.
    void Write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // One line whose message is the line buffer's text, written as text.
    void Write(int level);
    // Hex dump of the smallest of size, count and max bytes, 16 per line.
    void WriteBuffer(int level, const std::uint8_t* bytes, int size, int count, int max);

    // The line buffer a caller prepares for Write(level); always kept terminated.
    char* LineBuffer() { return lineBuffer_; }
    static constexpr std::size_t LineBufferSize() { return tyx::LOG_LINE_BUFFER; }

    const std::string& LogPath() const { return LogPath_; }

private:
    void writeLine(const char* message, std::size_t length);

    char lineBuffer_[tyx::LOG_LINE_BUFFER] = {};
    std::optional<std::string> home_;
    std::string LogPath_;
    std::string MarkerKey_;
    std::string Tag_;
    int level_ = 0;
    bool enabled_ = false;
    int fd_ = -1;
    std::int64_t previousLineMicros_ = 0;
};
