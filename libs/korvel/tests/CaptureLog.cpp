// Test sinks for the process-wide Korvel logger.
#include "CaptureLog.h"

#include "KrvLoggerTestAccess.h"

namespace krvtest {

// When failWith is set, Write throws, and the line it was given is not recorded.
void CaptureSink::Write(const std::string& type, const std::string& message) {
    if (failWith) throw LoggerError(*failWith);
    lines.push_back({type, message});
}

// The members are set up in declaration order, so sink_ exists before it is installed. Both
// setters return the previous value, which the destructor restores.
ScopedLogCapture::ScopedLogCapture(int threshold)
    : sink_(std::make_shared<CaptureSink>()),
      oldSink_(KrvLoggerTestAccess::SetSink(sink_)),
      oldThreshold_(KrvLoggerTestAccess::SetThreshold(threshold)) {}

// The settings are restored in the reverse order of installation.
ScopedLogCapture::~ScopedLogCapture() {
    KrvLoggerTestAccess::SetThreshold(oldThreshold_);
    KrvLoggerTestAccess::SetSink(oldSink_);
}

std::vector<std::string> ScopedLogCapture::texts(const std::string& type) const {
    std::vector<std::string> found;
    for (const LogLine& line : sink_->lines) {
        if (!type.empty() && line.type != type) continue;
        // Everything up to the first "):" is cut off, so "libkorvel:Unit(12):text" becomes "text".
        // Messages without that mark are kept whole.
        const std::size_t end = line.message.find("):");
        found.push_back(end == std::string::npos ? line.message : line.message.substr(end + 2));
    }
    return found;
}

}  // namespace krvtest
