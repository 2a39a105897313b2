// Test sinks for the process-wide Korvel logger: capture what is written, or fail.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KrvLogger.h"

namespace krvtest {

struct LogLine {
    std::string type;
    std::string message;
};

class CaptureSink : public ILog {
public:
    void Write(const std::string& type, const std::string& message) override;
    std::vector<LogLine> lines;
    std::optional<std::string> failWith;  // when set, Write throws LoggerError with it
};

// Puts a capturing sink (and optionally another threshold) on the logger for the scope.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(int threshold = KrvLogger::Level_Normal);
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    CaptureSink& sink() { return *sink_; }
    const std::vector<LogLine>& lines() const { return sink_->lines; }
    // The messages of one type ("" for all) without their "libkorvel:unit(line):" prefix.
    std::vector<std::string> texts(const std::string& type = "") const;

private:
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<ILog> oldSink_;
    int oldThreshold_;
};

}  // namespace krvtest
